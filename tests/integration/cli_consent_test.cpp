// What leaves the machine, at the command line: the plan, leaving entries out, consent on a
// terminal, and the checksum of the kept file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

namespace twsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class CliConsent : public ::testing::Test {
protected:
    CliConsent() {
        tree.Write("fixed/app.20261224.log", "password=hunter2\nstarted\n");
        tree.Write("fixed/crash.dbg", "core");
        fs::create_directories(tree.Path("work"));
        fs::create_directories(tree.Path("home"));
    }
    std::string Env() const {
        return "env -i PATH=/usr/bin:/bin HOME=" + test::ShellQuote(tree.Path("home")) +
               " TMPDIR=" + test::ShellQuote(tree.Path("home")) +
               " TWSUPPORT_COMMON_APPDATA=" + test::ShellQuote(tree.Path("common")) +
               " TWSUPPORT_FIXED_DRIVES=" + test::ShellQuote(tree.Path("fixed")) + " TWSUPPORT_RAM_DRIVES= ";
    }
    int Run(const std::string& arguments, std::string* out, const std::string& env = "") {
        return test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) + " && " + Env() + env +
                                    TWSUPPORT_CLI_PATH + " generate --name Ada --email ada@example.com " +
                                    "--no-app-data --yes " + arguments + " </dev/null 2>&1",
                                out);
    }
    std::string Members(const std::string& zip) {
        std::string out;
        EXPECT_EQ(test::RunCommand("unzip -Z1 " + test::ShellQuote(tree.Path("work/" + zip)), &out), 0);
        return out;
    }
    test::TempTree tree;
};

TEST_F(CliConsent, PreviewListsThePlanAndBuildsNothing) {
    std::string out;
    ASSERT_EQ(Run("--preview --exclude '*.dbg'", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Information text"));
    EXPECT_THAT(out, HasSubstr("app.20261224.log  <- " + tree.Path("fixed/app.20261224.log")));
    EXPECT_THAT(out, HasSubstr("crash.dbg  (left out)"));
    EXPECT_THAT(out, HasSubstr("2 of 3 entries"));
    EXPECT_TRUE(fs::is_empty(tree.Path("work")));

    ASSERT_EQ(Run("--preview --json", &out, "TWSUPPORT_REDACT=builtin "), 0) << out;
    EXPECT_THAT(out, HasSubstr("\"member\": \"Redactions.txt\""));
    EXPECT_THAT(out, HasSubstr("\"scrubbed\": true"));
}

TEST_F(CliConsent, ExcludedEntriesStayOutAndTheChecksumIsTheFilesOwn) {
    std::string out;
    ASSERT_EQ(Run("--exclude '*.dbg' --exclude 'SupportInfo.txt' --exclude '*.none' -o kept.zip --json", &out), 0)
        << out;
    EXPECT_EQ(Members("kept.zip"), "SupportInfo.txt\napp.20261224.log\n");
    EXPECT_THAT(out, HasSubstr("SupportInfo.txt cannot be left out"));
    EXPECT_THAT(out, HasSubstr("--exclude *.none leaves nothing out"));
    std::string sum;
    ASSERT_EQ(test::RunCommand("sha256sum " + test::ShellQuote(tree.Path("work/kept.zip")), &sum), 0);
    EXPECT_THAT(out, HasSubstr("\"sha256\": \"" + sum.substr(0, 64) + "\""));
}

TEST_F(CliConsent, ReviewAsksOnTheTerminalAllAtOnceOrEntryByEntry) {
    struct Case {
        const char* answers;
        int status;
        const char* members;
    };
    const Case cases[] = {
        {"y\n", 0, "SupportInfo.txt\napp.20261224.log\ncrash.dbg\n"},
        {"r\nn\ny\n", 0, "SupportInfo.txt\ncrash.dbg\n"},
        {"r\na\n", 0, "SupportInfo.txt\napp.20261224.log\ncrash.dbg\n"},
        {"q\n", 3, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string zip = "review" + std::to_string(++n) + ".zip";
        // A terminal of its own, with the answers typed into it.
        const std::string command = Env() + TWSUPPORT_CLI_PATH +
                                    " generate --name Ada --email ada@example.com --no-app-data --yes --review -o " + zip;
        std::string out;
        const int status = test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) + " && printf " +
                                                test::ShellQuote(c.answers) + " | script -qec " +
                                                test::ShellQuote(command) + " /dev/null",
                                            &out);
        EXPECT_EQ(status, c.status) << c.answers << out;
        EXPECT_THAT(out, HasSubstr("Send these 3 entries")) << out;
        if (c.status == 0) {
            EXPECT_EQ(Members(zip), c.members) << c.answers;
        } else {
            EXPECT_FALSE(fs::exists(tree.Path("work/" + zip)));
        }
    }
    std::string out;
    EXPECT_EQ(Run("--review", &out), 64);  // no terminal to ask on
    EXPECT_THAT(out, HasSubstr("--review asks on a terminal"));
}

TEST_F(CliConsent, VerifyAndShowPrintTheChecksum) {
    std::string out;
    ASSERT_EQ(Run("-o kept.zip", &out), 0) << out;
    std::string sum;
    ASSERT_EQ(test::RunCommand("sha256sum " + test::ShellQuote(tree.Path("work/kept.zip")), &sum), 0);
    EXPECT_THAT(out, HasSubstr("SHA-256: " + sum.substr(0, 64) + "\n"));
    for (const char* verb : {"verify", "show"}) {
        ASSERT_EQ(test::RunCommand(Env() + TWSUPPORT_CLI_PATH + " " + verb + " " +
                                       test::ShellQuote(tree.Path("work/kept.zip")),
                                   &out),
                  0);
        EXPECT_THAT(out, HasSubstr("SHA-256: " + sum.substr(0, 64))) << verb;
    }
}

}  // namespace
}  // namespace twsupport
