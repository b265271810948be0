// What runs that were killed while writing leave behind: the next run removes its own
// stale temporaries, and never one that a live process is writing or another user owns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/outbox/outbox.h"
#include "support/generator_fixture.h"
#include "support/test_servers.h"

namespace twsupport {
namespace {

namespace fs = std::filesystem;

// Names below `root` (relative) that end in `suffix`.
std::vector<std::string> Ending(const std::string& root, const std::string& suffix) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(e.path().lexically_relative(root).string());
        }
    }
    return out;
}

// Starts `body` in a child, waits until it reports "ready" through the pipe, and returns
// its process id; the child then goes on with `after` until it is killed.
pid_t StartChild(const std::function<void()>& body, const std::function<void()>& after) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        body();
        (void)!::write(ready[1], "r", 1);
        for (;;) after();
    }
    ::close(ready[1]);
    char r;
    (void)!::read(ready[0], &r, 1);
    ::close(ready[0]);
    return pid;
}

void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

class Leftovers : public test::GeneratorTest {
protected:
    std::unique_ptr<SupportFileGenerator> Build(const std::string& added) {
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        g->AddFile(added);
        return g;
    }
};

// Builds killed at seeded random moments; whatever they left, the next build removes.
TEST_F(Leftovers, TheNextBuildRemovesWhatKilledBuildsLeft) {
    std::string random(8 << 20, '\0');
    std::mt19937 rng(20261225);
    for (auto& c : random) c = static_cast<char>(rng());
    const std::string big = tree.Write("in/random.bin", random);
    std::uniform_int_distribution<int> delay_us(0, 150000);
    constexpr int kKills = 25;
    int left_by_kills = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t pid = StartChild([] {}, [&] {
            auto g = Build(big);
            g->GenerateSupportFile(true);
            g->Cleanup();
        });
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        Kill(pid);
        left_by_kills += static_cast<int>(Ending(tree.Path("tmp"), ".part").size());
    }
    ASSERT_GT(left_by_kills, 0) << "no kill came while an archive was written";

    auto g = Build(big);
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    g->Cleanup();
    EXPECT_EQ(Ending(tree.Path("tmp"), ".part"), std::vector<std::string>{});
    EXPECT_EQ(Ending(tree.Root().string(), ".tmp"), std::vector<std::string>{});
}

TEST_F(Leftovers, OnlyTheUsersOwnTemporariesThatNoLiveProcessHoldsGo) {
    const std::string target = tree.Path("common/Tarnwell/Support File/TWSupport.cfg");
    fs::create_directories(fs::path(target).parent_path());
    // A writer that is still at work, and one that was killed at work.
    std::string live_temp;
    const pid_t live = StartChild(
        [&] {
            std::string temp;
            (void)platform::fs::CreateTempSibling(target, 0644, temp);
        },
        [] { ::pause(); });
    ASSERT_GT(live, 0);
    const pid_t killed = StartChild(
        [&] {
            std::string temp;
            (void)platform::fs::CreateTempSibling(target, 0644, temp);
        },
        [] { ::pause(); });
    ASSERT_GT(killed, 0);
    Kill(killed);
    const auto both = Ending(tree.Path("common"), ".tmp");
    ASSERT_EQ(both.size(), 2u);

    // Look-alikes that are not ours to remove: a link, and (as root) another user's file.
    const std::string folder = fs::path(target).parent_path().string();
    fs::create_symlink(tree.Write("elsewhere", "x"), folder + "/.TWSupport.cfg.0000000L.tmp");
    const std::string theirs = folder + "/.TWSupport.cfg.0000000T.tmp";
    tree.Write(fs::relative(theirs, tree.Root()).string(), "theirs");
    const bool foreign = ::chown(theirs.c_str(), 65534, 65534) == 0;
    if (!foreign) fs::remove(theirs);

    // The next download removes the killed writer's temporary only.
    const std::string cfg = "supportfile.limits.max=7\n";
    tree.Write("www/support.cfg", cfg);
    test::HttpServer http(tree.Path("www"), tree.Path("http.log"));
    cSupportConfiguration config;
    config.SetConfigFileURL(http.Url("/support.cfg"));
    ASSERT_EQ(config.DownloadSupportCfgInfo(true), gscrOK);
    auto now = Ending(tree.Path("common"), ".tmp");
    std::sort(now.begin(), now.end());
    std::vector<std::string> expected = {"Tarnwell/Support File/.TWSupport.cfg.0000000L.tmp"};
    if (foreign) expected.push_back("Tarnwell/Support File/.TWSupport.cfg.0000000T.tmp");
    std::vector<std::string> alive;
    for (const auto& name : both) {
        if (std::find(now.begin(), now.end(), name) != now.end()) alive.push_back(name);
    }
    EXPECT_EQ(alive.size(), 1u) << "the live writer's temporary stays, the killed one's goes";
    expected.insert(expected.end(), alive.begin(), alive.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);

    Kill(live);
    platform::RemoveStaleSiblings(target);
    now = Ending(tree.Path("common"), ".tmp");
    EXPECT_EQ(now.size(), expected.size() - 1);
}

// A copy into the outbox killed half-way leaves a temporary whose name is its item's alone;
// the next queued item sweeps it, but never one that a live copy is writing.
TEST_F(Leftovers, TheNextQueuedItemRemovesKilledCopiesIntoTheOutbox) {
    const std::string outbox = tree.Path("outbox");
    settings.outbox_dir = outbox;
    Apply();
    const auto copying = [&](const std::string& id) {
        return [&outbox, id] {
            std::string temp;
            (void)platform::fs::CreateTempSibling(outbox + "/" + id + ".zip", 0600, temp);
            std::string record;
            (void)platform::fs::CreateTempSibling(outbox + "/" + id + ".record", 0600, record);
        };
    };
    ASSERT_NE(platform::PrivateFolder(outbox), "");
    const pid_t killed = StartChild(copying("20261225_101010-00000000deadbeef"), [] { ::pause(); });
    ASSERT_GT(killed, 0);
    Kill(killed);
    const pid_t live = StartChild(copying("20261225_101011-00000000cafef00d"), [] { ::pause(); });
    ASSERT_GT(live, 0);
    ASSERT_EQ(Ending(outbox, ".tmp").size(), 4u);

    std::vector<platform::outbox::Item> dropped;
    std::string error;
    ASSERT_NE(platform::outbox::Add(tree.Write("in/support.zip", "zip"), {{"customer", "C1"}}, dropped, error), "")
        << error;
    auto left = Ending(outbox, ".tmp");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left.size(), 2u);
    for (const auto& name : left) EXPECT_EQ(name.rfind(".20261225_101011-00000000cafef00d.", 0), 0u) << name;
    Kill(live);
}

// A build killed after its archive was made, before it was saved, leaves a whole support
// file in the temporary folder: the next build removes it, but never the archive of a run
// that is still alive and may yet save or send it.
TEST_F(Leftovers, TheNextBuildRemovesTheArchivesOfKilledRuns) {
    const std::string added = tree.Write("in/app.log", "log");
    const auto built = [&] {
        auto g = Build(added);
        if (g->GenerateSupportFile(true) != sfgfOK) std::_Exit(1);
        return g;
    };
    std::unique_ptr<SupportFileGenerator> kept;
    const pid_t live = StartChild([&] { kept = built(); }, [] { ::pause(); });
    ASSERT_GT(live, 0);
    const pid_t killed = StartChild([&] { (void)built().release(); }, [] { ::pause(); });
    ASSERT_GT(killed, 0);
    Kill(killed);
    const auto archives = Ending(tree.Path("tmp"), ".ZIP");
    ASSERT_EQ(archives.size(), 2u);

    auto g = built();
    auto now = Ending(tree.Path("tmp"), ".ZIP");
    EXPECT_EQ(now.size(), 2u) << "the killed run's archive goes, the live one's and our own stay";
    EXPECT_NE(std::find(now.begin(), now.end(), fs::path(g->CreatedFile()).filename().string()), now.end());
    const auto survivors = std::count_if(archives.begin(), archives.end(), [&](const std::string& a) {
        return std::find(now.begin(), now.end(), a) != now.end();
    });
    EXPECT_EQ(survivors, 1);
    Kill(live);
    g.reset();
    auto g2 = built();
    EXPECT_EQ(Ending(tree.Path("tmp"), ".ZIP"), std::vector<std::string>{fs::path(g2->CreatedFile()).filename().string()});
}

}  // namespace
}  // namespace twsupport
