// Generation on a machine shared with others: what another user plants in the places that
// everyone can write (drives, application-data folders, the temporary folder) never brings
// foreign files into the support file and never blocks or removes the user's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/files/files.h"
#include "platform/outbox/outbox.h"
#include "platform/syscalls.h"
#include "support/generator_fixture.h"
#include "support/test_servers.h"
#include "twsupport/registry.h"

namespace twsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

class HostilePlaces : public test::GeneratorTest {
protected:
    // A link to `target` at `relative` that belongs to another user; false (with a reason)
    // when this process may not give a file away.
    bool PlantForeignLink(const std::string& target, const std::string& relative) {
        const std::string link = tree.Path(relative);
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(target, link);
        if (::lchown(link.c_str(), kOtherUser, kOtherUser) != 0) {
            reason_ = "links of another user can be made only by root";
            return false;
        }
        return true;
    }
    std::string reason_;
};

TEST_F(HostilePlaces, LinksOfOtherUsersAreNotFollowedIntoTheSupportFile) {
    const std::string secret = tree.Write("victim/secret.txt", "SECRET");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const std::string secrets = tree.Path("victim");
    tree.Write("victim/x.dbg", "SECRET");
    tree.Write("in/own.txt", "own");

    // Matched by the drive patterns, the application-data listing and a host's wildcard.
    if (!PlantForeignLink(secret, "fixed/crash.dbg")) GTEST_SKIP() << reason_;
    ASSERT_TRUE(PlantForeignLink(secrets, "fixed/DebugFiles"));
    ASSERT_TRUE(PlantForeignLink(secret, "fixed/hop"));
    fs::create_symlink(tree.Path("fixed/hop"), tree.Path("fixed/chain.dbg"));  // own, to theirs
    fs::create_symlink(tree.Path("in/own.txt"), tree.Path("fixed/own.dbg"));   // own, followed
    ASSERT_TRUE(PlantForeignLink(secret, "appdata/Tarnwell/planted.ini"));
    ASSERT_TRUE(PlantForeignLink(secret, "common/Tarnwell/planted.ini"));
    tree.Write("appdata/Tarnwell/user.ini", "user");
    ASSERT_TRUE(PlantForeignLink(secret, "logs/app.log"));
    tree.Write("logs/real.log", "real");
    // A name the host passes whole is the host's choice: followed.
    ASSERT_TRUE(PlantForeignLink(secret, "named/chosen.txt"));

    auto g = MakeGenerator();
    ASSERT_TRUE(g->AddFile(tree.Path("logs/*.log")));
    ASSERT_TRUE(g->AddFile(tree.Path("named/chosen.txt")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAre("real.log", "chosen.txt", "SupportInfo.txt", "own.dbg", "user.ini"));
    EXPECT_EQ(platform::GetZipMemberText(g->CreatedFile(), "own.dbg"), "own");
}

// Another user's export of the same key, or a folder under the user's own name, in the
// shared temporary folder: the export still goes into a private folder of the user.
TEST_F(HostilePlaces, ExportsGoToAPrivateFolderWhateverOthersLeftInTheTemporaryFolder) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\X", "v", "1");
    const std::string own_name = "tmp/twsupport-" + std::to_string(::geteuid());
    const std::string leftover = tree.Write("tmp/HKEY_CURRENT_USER_Software_X.reg", "theirs");
    if (::chown(leftover.c_str(), kOtherUser, kOtherUser) != 0) {
        GTEST_SKIP() << "files of another user can be made only by root";
    }
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    fs::create_directories(tree.Path("theirs"));
    const Case cases[] = {
        {"their export of the same key", [] {}},
        {"their folder under the user's name",
         [&] {
             fs::create_directories(tree.Path(own_name));
             ASSERT_EQ(::chown(tree.Path(own_name).c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"their link under the user's name",
         [&] { ASSERT_TRUE(PlantForeignLink(tree.Path("theirs"), own_name)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tree.Path(own_name));
        c.plant();
        auto g = MakeGenerator();
        ASSERT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\X"));
        std::vector<std::string> exports;
        for (const auto& e : fs::recursive_directory_iterator(tree.Path("tmp"))) {
            if (e.path().filename() == "HKEY_CURRENT_USER_Software_X.reg" &&
                e.path() != leftover) {
                exports.push_back(e.path().string());
            }
        }
        ASSERT_EQ(exports.size(), 1u);
        const fs::path folder = fs::path(exports[0]).parent_path();
        EXPECT_NE(folder, fs::path(tree.Path("tmp")));
        EXPECT_EQ(folder.parent_path(), fs::path(tree.Path("tmp")));
        EXPECT_FALSE(fs::is_symlink(folder));
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(test::ReadFileBytes(leftover), "theirs");
        EXPECT_TRUE(!fs::exists(tree.Path("theirs")) || fs::is_empty(tree.Path("theirs")));
    }
}

// Someone who can write the shared folder replaces SupportInfo.txt the moment it is in
// place (the seam's rename hook stands for that moment): their file is never packed, and
// the build fails rather than send an archive without the user's text.
TEST_F(HostilePlaces, ASwappedInformationTextIsNeverPacked) {
    const std::string foreign = tree.Write("other/foreign.txt", "[Contact Name]=Mallory\r\n");
    struct Case {
        const char* what;
        bool as_link;
    };
    for (const Case c : {Case{"a link to another file", true}, Case{"another file", false}}) {
        SCOPED_TRACE(c.what);
        recorder.events.clear();
        bool swapped = false;
        platform::sys::SetRenameHook([&](const char* to) {
            const std::string target = to;
            if (swapped || fs::path(target).filename() != "SupportInfo.txt") return;
            swapped = true;
            const std::string planted = tree.Path("common/Tarnwell/Support File/planted");
            if (c.as_link) {
                fs::create_symlink(foreign, planted);
            } else {
                fs::copy_file(foreign, planted);
            }
            fs::rename(planted, target);
        });
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        ASSERT_TRUE(g->AddFile(tree.Write("in/a.txt", "a")));
        const auto status = g->GenerateSupportFile(true);
        platform::sys::SetRenameHook({});
        EXPECT_TRUE(swapped);
        EXPECT_EQ(status, sfgfUserCancelled);
        EXPECT_EQ(g->CreatedFile(), "");
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[1].rfind("CreationError 3 The information text ", 0), 0u)
            << recorder.events[1];
        EXPECT_TRUE(TempFiles().empty());
    }
}

// An outbox or state folder that another user set up for the victim (their link to the
// victim's own folder, or a folder of theirs) is refused with the reason, and the victim's
// folder is neither changed nor written.
TEST_F(HostilePlaces, PrivateFoldersOfAnotherUserAreRefused) {
    const std::string victim = tree.Path("victim/Documents");
    fs::create_directories(victim);
    fs::permissions(victim, fs::perms(0755));
    const std::string support = tree.Write("in/support.zip", "zip");
    if (!PlantForeignLink(victim, "shared/outbox")) GTEST_SKIP() << reason_;
    fs::create_directories(tree.Path("shared/theirs"));
    ASSERT_EQ(::chown(tree.Path("shared/theirs").c_str(), kOtherUser, kOtherUser), 0);
    struct Case {
        const char* folder;
        const char* reason;
    };
    for (const Case c : {Case{"shared/outbox", "reached through a link of another user"},
                         Case{"shared/theirs", "belongs to another user"}}) {
        SCOPED_TRACE(c.folder);
        settings.outbox_dir = tree.Path(c.folder);
        settings.state_dir = tree.Path(c.folder);
        Apply();
        std::vector<platform::outbox::Item> dropped;
        std::string error;
        EXPECT_EQ(platform::outbox::Add(support, {{"customer", "C1"}}, dropped, error), "");
        EXPECT_THAT(error, ::testing::StartsWith("the outbox folder cannot be made private: " + tree.Path(c.folder)));
        EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
        EXPECT_EQ(platform::PrivateStateFolder(), "");
    }
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_TRUE(fs::is_empty(tree.Path("shared/theirs")));
}

// A shared cache folder that others may write (as a umask of 000 once made it): what they
// planted there is not read as the configuration, and the download is kept elsewhere.
TEST_F(HostilePlaces, ASharedFolderThatOthersCanWriteHoldsNoCache) {
    const std::string planted =
        tree.Write("common/Tarnwell/Support File/TWSupport.cfg", "supportfile.limits.max=666\r\n");
    for (const char* level : {"common/Tarnwell", "common/Tarnwell/Support File"}) {
        SCOPED_TRACE(level);
        fs::permissions(tree.Path("common/Tarnwell"), fs::perms(0755));
        fs::permissions(tree.Path("common/Tarnwell/Support File"), fs::perms(0755));
        fs::permissions(tree.Path(level), fs::perms(01777));
        cSupportConfiguration cached;
        EXPECT_NE(cached.CacheFile(), planted);
        EXPECT_EQ(cached.GetSetting("supportfile.limits.max").find("666"), std::string::npos);
        tree.Write("www/support.cfg", "supportfile.limits.max=7\n");
        test::HttpServer http(tree.Path("www"), tree.Path("http.log"));
        cSupportConfiguration config;
        config.SetConfigFileURL(http.Url("/support.cfg"));
        ASSERT_EQ(config.DownloadSupportCfgInfo(true), gscrOK);
        EXPECT_EQ(test::ReadFileBytes(planted), "supportfile.limits.max=666\r\n");
        EXPECT_NE(config.CacheFile(), planted);
        EXPECT_FALSE(config.CacheFile().empty());
    }
}

TEST_F(HostilePlaces, NoPlaceForTheInformationTextBuildsNothing) {
    const std::string blocker = tree.Write("not-a-folder", "x");
    settings.common_appdata = blocker + "/common";
    settings.library_dir = tree.Path("lib/missing");
    settings.state_dir = blocker + "/state";
    Apply();
    tree.Write("lib/SupportInfo.txt", "[Contact Name]=Stale text of someone else\r\n");
    auto g = MakeGenerator();
    g->SetIncludeDebugFiles(false);
    g->SetIncludeAppData(false);
    ASSERT_TRUE(g->AddFile(tree.Write("in/a.txt", "a")));
    EXPECT_EQ(g->GenerateSupportFile(true), sfgfUserCancelled);
    EXPECT_EQ(g->CreatedFile(), "");
    EXPECT_THAT(recorder.events,
                ElementsAre("CreationStarted",
                            "CreationError 3 The information text SupportInfo.txt could not be "
                            "written to any of its folders, so no support file was built."));
    EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace twsupport
