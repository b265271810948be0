#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/files/files.h"
#include "support/test_env.h"

namespace twsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Runs the command-line host as a newcomer would: a fresh home, the defaults for the rest
// (but for the shared application-data folder, which stays inside the test's tree).
class Cli : public ::testing::Test {
protected:
    test::TempTree tree;
    int Run(const std::string& arguments, std::string* out = nullptr,
            const std::string& more_env = "") {
        fs::create_directories(tree.Path("home"));
        fs::create_directories(tree.Path("work"));
        const std::string env =
            "env -i PATH=/usr/bin:/bin HOME=" + test::ShellQuote(tree.Path("home")) +
            " TMPDIR=" + test::ShellQuote(tree.Path("home")) +
            " TWSUPPORT_COMMON_APPDATA=" + test::ShellQuote(tree.Path("common")) + " " +
            more_env;
        return test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) + " && " + env +
                                    TWSUPPORT_CLI_PATH + " " + arguments + " </dev/null 2>&1",
                                out);
    }
};

TEST_F(Cli, GenerateOnTheDefaultsMakesASupportFileThatOthersRead) {
    std::string out;
    ASSERT_EQ(Run("generate --yes --name 'Ada Lovelace' --email ada@example.com "
                  "--support-id 42 --subject 'It crashed'",
                  &out),
              0)
        << out;
    const std::string path = out.substr(out.rfind('\n', out.size() - 2) + 1,
                                        out.size() - out.rfind('\n', out.size() - 2) - 2);
    ASSERT_TRUE(fs::exists(path)) << out;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(tree.Path("work")));

    std::string listing;
    EXPECT_EQ(test::RunCommand("unzip -t " + test::ShellQuote(path), &listing), 0) << listing;
    EXPECT_EQ(Run("verify " + test::ShellQuote(path), &out), 0) << out;

    ASSERT_EQ(Run("show " + test::ShellQuote(path), &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Contact Name: Ada Lovelace"));
    EXPECT_THAT(out, HasSubstr("Support ID: [42]"));

    // The details were stored: a second run needs no flags.
    ASSERT_EQ(Run("generate --yes --no-debug-files --output kept.zip", &out), 0) << out;
    EXPECT_TRUE(fs::exists(tree.Path("work/kept.zip")));
    ASSERT_EQ(Run("save copy.zip", &out), 0) << out;  // the last one kept
    EXPECT_EQ(test::ReadFileBytes(tree.Path("work/copy.zip")),
              test::ReadFileBytes(tree.Path("work/kept.zip")));
}

TEST_F(Cli, OutputIntoAFolderAndTheBackgroundStatus) {
    std::string out;
    fs::create_directories(tree.Path("work/kept"));
    const std::string details = "--yes --name Ada --email ada@example.com --no-debug-files ";
    ASSERT_EQ(Run("generate " + details + "--output kept", &out), 0) << out;
    const std::string kept = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_THAT(kept, ::testing::StartsWith("kept/support-file-")) << out;
    ASSERT_EQ(Run("save copy.zip", &out), 0) << out;

    EXPECT_EQ(Run("generate " + details + "--background", &out), 0) << out;
    // No temporary folder: the same status in the background as in the foreground.
    const std::string no_temp = "TWSUPPORT_TEMP_DIR=" + tree.Path("none") + " ";
    EXPECT_EQ(Run("generate " + details, &out, no_temp), 2) << out;
    EXPECT_EQ(Run("generate " + details + "--background", &out, no_temp), 2) << out;
    EXPECT_EQ(Run("generate " + details + "--add " + tree.Path("missing.log"), &out), 5) << out;
}

// generate --json's kept file, its path made absolute, with the digest printed checked
// against it.
fs::path KeptFile(const std::string& out, const std::string& work) {
    const auto shown = nlohmann::json::parse(out.substr(out.find('{')));
    const fs::path file = fs::path(work) / shown.at("file").get<std::string>();
    EXPECT_EQ(shown.at("sha256"), platform::FileSha256(file.string()));
    return file;
}

std::vector<std::string> ZipsIn(const std::string& folder) {
    std::vector<std::string> zips;
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto extension = e.path().extension();
        if (extension == ".ZIP" || extension == ".zip") zips.push_back(e.path().string());
    }
    return zips;
}

const char* const kKeptDetails = "--yes --name Ada --email ada@example.com --no-debug-files --json ";

// The support file that generate keeps is the component's own, moved: on one file system
// it is renamed from the temporary folder into place, named or in a folder, so that the
// disk never holds it twice and no copy is made.
TEST_F(Cli, TheKeptSupportFileIsMovedNotCopied) {
    fs::create_directories(tree.Path("home"));
    fs::create_directories(tree.Path("work/into"));
    for (const std::string output : {"kept.zip", "into"}) {
        SCOPED_TRACE(output);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        const int from = ::inotify_add_watch(watch, tree.Path("home").c_str(), IN_MOVED_FROM);
        const std::string into = tree.Path(output == "into" ? "work/into" : "work");
        const int to = ::inotify_add_watch(watch, into.c_str(), IN_MOVED_TO);
        std::string out;
        ASSERT_EQ(Run(std::string("generate ") + kKeptDetails + "--output " + output, &out), 0) << out;
        const fs::path file = KeptFile(out, tree.Path("work"));
        // A rename from the temporary folder: the two ends of one move share a cookie.
        std::map<std::uint32_t, std::string> left;
        std::map<std::string, std::uint32_t> arrived;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && event->wd == from) left[event->cookie] = event->name;
                if (event->len > 0 && event->wd == to) arrived[event->name] = event->cookie;
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        ASSERT_EQ(arrived.count(file.filename().string()), 1u) << out;
        const auto source = left.find(arrived[file.filename().string()]);
        ASSERT_NE(source, left.end()) << "the kept file was not moved from the temporary folder";
        EXPECT_EQ(fs::path(source->second).extension(), ".ZIP");
        EXPECT_TRUE(ZipsIn(tree.Path("home")).empty());
        EXPECT_EQ(ZipsIn(file.parent_path().string()), std::vector<std::string>{file.string()});
        fs::remove(file);
    }
}

// From another file system (/dev/shm where it is one) the file is copied, and the
// component's own is gone all the same.
TEST_F(Cli, TheKeptSupportFileIsCopiedFromAnotherFileSystem) {
    char pattern[] = "/dev/shm/twsupport-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string other = pattern;
    struct Remove {
        std::string path;
        ~Remove() { fs::remove_all(path); }
    } remove{other};
    fs::create_directories(tree.Path("work"));
    struct stat a {};
    struct stat b {};
    if (::stat(other.c_str(), &a) != 0 || ::stat(tree.Path("work").c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "/dev/shm is not another file system";
    }
    std::string out;
    ASSERT_EQ(Run(std::string("generate ") + kKeptDetails + "--output copied.zip", &out,
                  "TMPDIR=" + test::ShellQuote(other) + " "),
              0)
        << out;
    EXPECT_EQ(KeptFile(out, tree.Path("work")), fs::path(tree.Path("work/copied.zip")));
    EXPECT_TRUE(ZipsIn(other).empty());
}

TEST_F(Cli, ShowKeepsControlCharactersOffTheTerminal) {
    std::string out;
    ASSERT_EQ(Run("generate --yes --no-debug-files --email ada@example.com --name "
                  "\"$(printf 'Ada\\033[2J')\" --support-id \"$(printf '\\a42')\" "
                  "--output shown.zip",
                  &out),
              0)
        << out;
    ASSERT_EQ(Run("show shown.zip", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Contact Name: Ada\\x1B[2J"));
    EXPECT_THAT(out, HasSubstr("Support ID: [\\x0742]"));
    EXPECT_EQ(out.find('\033'), std::string::npos);

    // C1 controls (U+009B is ESC "[" on many terminals) and bytes that are not UTF-8 are
    // kept off too; well-formed text outside ASCII is shown as it is.
    ASSERT_EQ(Run("generate --yes --no-debug-files --email ada@example.com --name Ada "
                  "--support-id \"$(printf '\\302\\2332J\\377\\300\\257\\303\\251')\" "
                  "--output c1.zip",
                  &out),
              0)
        << out;
    ASSERT_EQ(Run("show c1.zip", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Support ID: [\\xC2\\x9B2J\\xFF\\xC0\\xAF\xC3\xA9]"));
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
}

TEST_F(Cli, ALineBreakInTheNameForgesNoAddress) {
    std::string out;
    ASSERT_EQ(Run("generate --yes --no-debug-files --name \"$(printf 'Ada\\n[email]=evil@x.example')\" "
                  "--email ada@example.com --output forged.zip",
                  &out),
              0)
        << out;
    ASSERT_EQ(test::RunCommand("unzip -p " + test::ShellQuote(tree.Path("work/forged.zip")) +
                                   " SupportInfo.txt",
                               &out),
              0);
    EXPECT_THAT(out, StartsWith("[Contact Name]=Ada [email]=evil@x.example\r\n[Company]=\r\n"
                                "[Address]=\r\n[email]=ada@example.com\r\n"));
    ASSERT_EQ(Run("show --json forged.zip", &out), 0) << out;
    const auto shown = nlohmann::json::parse(out);
    EXPECT_EQ(shown["details"]["email"], "ada@example.com");
    EXPECT_EQ(shown["details"]["name"], "Ada [email]=evil@x.example");
}

// `show` reads the member that the component reads, named exactly SupportInfo.txt, not a
// decoy before it whose name differs in letter case.
TEST_F(Cli, ShowReadsTheInformationTextThatTheComponentReads) {
    tree.Write("work/supportinfo.txt", "[Contact Name]=Decoy\r\n[email]=decoy@x.example\r\n");
    tree.Write("work/SupportInfo.txt", "[Contact Name]=Real\r\n[email]=real@example.com\r\n");
    ASSERT_EQ(test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) +
                               " && zip -q decoy.zip supportinfo.txt SupportInfo.txt && "
                               "zip -q only-decoy.zip supportinfo.txt"),
              0);
    std::string out;
    ASSERT_EQ(Run("show --json decoy.zip", &out), 0) << out;
    const auto shown = nlohmann::json::parse(out);
    EXPECT_EQ(shown["details"]["name"], "Real");
    EXPECT_EQ(shown["details"]["email"], "real@example.com");
    ASSERT_EQ(shown["members"].size(), 2u);
    EXPECT_EQ(shown["members"][0]["name"], "supportinfo.txt");

    EXPECT_EQ(Run("verify only-decoy.zip", &out), 1) << out;
    EXPECT_EQ(Run("show only-decoy.zip", &out), 1) << out;
    EXPECT_THAT(out, HasSubstr("only-decoy.zip is not a support file"));
}

TEST_F(Cli, WhatCannotBeUsedIsRefusedBeforeAnythingIsStored) {
    std::string out;
    ASSERT_EQ(Run("details --name Ada --email ada@example.com", &out), 0) << out;
    fs::create_directories(tree.Path("work/folder"));
    struct Case {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {"details --name Bob --email not-an-address", "'not-an-address' is not a valid email"},
        {"details --email @example.com", "'@example.com' is not a valid email address"},
        {"generate --yes --name Bob --email bob@nowhere", "'bob@nowhere' is not a valid email"},
        {"generate --yes --name Bob --body-file folder", "cannot read folder: Is a directory"},
        {"generate --yes --name Bob --body-file missing", "cannot read missing: No such file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.arguments, &out), 64) << c.arguments << "\n" << out;
        EXPECT_THAT(out, HasSubstr(c.reason)) << c.arguments;
        ASSERT_EQ(Run("details", &out), 0);
        EXPECT_THAT(out, HasSubstr("Ada")) << c.arguments;
        EXPECT_THAT(out, HasSubstr("ada@example.com")) << c.arguments;
    }
    // An empty address still removes the stored one.
    EXPECT_EQ(Run("details --email ''", &out), 0) << out;
    EXPECT_THAT(out, ::testing::Not(HasSubstr("ada@example.com")));
}

int ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Under umask 000 (a service may run so) nothing the run makes is open to others: the
// shared folders are 0755, the note of the kept file 0600 and never written through a
// planted link, and the members of the support file extract 0600.
TEST_F(Cli, UnderAnOpenUmaskNothingIsOpenToOthers) {
    const std::string victim = tree.Write("victim.txt", "victim");
    const std::string note = tree.Path("home/.local/state/Tarnwell/Support File/last-support-file");
    fs::create_directories(fs::path(note).parent_path());
    fs::create_symlink(victim, note);
    std::string out;
    ASSERT_EQ(Run("generate --yes --no-debug-files --name Ada --email ada@example.com "
                  "--add " + tree.Write("in/app.log", "log") + " --output kept.zip",
                  &out, "sh -c 'umask 000; exec \"$@\"' umask "),
              0)
        << out;
    EXPECT_EQ(ModeOf(tree.Path("common/Tarnwell")), 0755);
    EXPECT_EQ(ModeOf(tree.Path("common/Tarnwell/Support File")), 0755);
    EXPECT_EQ(test::ReadFileBytes(victim), "victim");
    EXPECT_FALSE(fs::is_symlink(note));
    EXPECT_EQ(ModeOf(note), 0600);
    EXPECT_EQ(test::ReadFileBytes(note), tree.Path("work/kept.zip") + "\n");

    // What the engineer's unzip makes of the members, whatever the engineer's umask, and
    // what a strict reader sees in the entries.
    const std::string zip = test::ShellQuote(tree.Path("work/kept.zip"));
    ASSERT_EQ(test::RunCommand("umask 000 && unzip -q -d " + test::ShellQuote(tree.Path("x")) + " " + zip, &out), 0);
    for (const char* member : {"app.log", "SupportInfo.txt"}) {
        EXPECT_EQ(ModeOf(tree.Path(std::string("x/") + member)), 0600) << member;
    }
    ASSERT_EQ(test::RunCommand("python3 -c 'import sys, zipfile\n"
                               "for i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                               "print(i.filename, oct(i.external_attr >> 16), i.create_system)' " + zip,
                               &out),
              0);
    EXPECT_EQ(out, "app.log 0o100600 3\nSupportInfo.txt 0o100600 3\n");
}

// Two runs into one folder at once, with every name that they could choose in the next
// minute already taken (by another user's link to the victim's file where the test may
// make one): both support files are kept under names of their own, nothing is replaced.
TEST_F(Cli, RunsInOneFolderTakeNamesOfTheirOwn) {
    const std::string victim = tree.Write("victim.txt", "victim");
    fs::create_directories(tree.Path("work/shared"));
    const bool foreign = ::geteuid() == 0;
    std::set<std::string> planted;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 60; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "support-file-%Y%m%d-%H%M%S.zip", &local);
        const std::string path = tree.Path(std::string("work/shared/") + name);
        if (foreign) {
            fs::create_symlink(victim, path);
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
        } else {
            tree.Write(std::string("work/shared/") + name, "planted");
        }
        planted.insert(name);
    }
    std::string out;
    ASSERT_EQ(Run("details --name Ada --email ada@example.com", &out), 0) << out;
    // Two processes started together (the program is $0 of the script), each with an
    // application-data folder of its own: only the output names are shared.
    const std::string both =
        "sh -c 'g=\"$0 generate --yes --no-debug-files --output shared\"; "
        "TWSUPPORT_COMMON_APPDATA=$PWD/c1 $g >one.txt 2>&1 & a=$!; "
        "TWSUPPORT_COMMON_APPDATA=$PWD/c2 $g >two.txt 2>&1 & b=$!; "
        "wait $a; ra=$?; wait $b; rb=$?; cat one.txt two.txt; exit $((ra + rb))' ";
    ASSERT_EQ(Run("", &out, both), 0) << out;
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(tree.Path("work/shared"))) {
        const std::string name = e.path().filename().string();
        if (planted.count(name) != 0) {
            if (foreign) {
                EXPECT_TRUE(fs::is_symlink(e.path())) << name;
            } else {
                EXPECT_EQ(test::ReadFileBytes(e.path().string()), "planted") << name;
            }
            continue;
        }
        kept.insert(name);
        std::string tested;
        EXPECT_EQ(test::RunCommand("unzip -tq " + test::ShellQuote(e.path().string()), &tested), 0) << name;
    }
    EXPECT_EQ(kept.size(), 2u) << out;
    EXPECT_EQ(test::ReadFileBytes(victim), "victim");

    if (!foreign) return;
    // A file named whole that is another user's link: refused, and said why.
    const std::string link = tree.Path("work/shared/out.zip");
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run("generate --yes --no-debug-files --output shared/out.zip", &out), 4) << out;
    EXPECT_THAT(out, HasSubstr("shared/out.zip: error saving the transport file: shared/out.zip "
                               "is a link that belongs to another user"));
    EXPECT_EQ(test::ReadFileBytes(victim), "victim");
}

TEST_F(Cli, ANewcomerWithoutDetailsIsToldWhatToGive) {
    std::string out;
    EXPECT_EQ(Run("generate --yes", &out), 1);
    EXPECT_THAT(out, HasSubstr("--name"));
    EXPECT_EQ(Run("verify nothing.zip", &out), 1);
    EXPECT_EQ(Run("generate --bogus", &out), 64);
    EXPECT_EQ(Run("frobnicate", &out), 64) << out;
    EXPECT_EQ(Run("generate --help", &out), 0);
    EXPECT_THAT(out, HasSubstr("Usage: twsupport generate"));
}

}  // namespace
}  // namespace twsupport
