#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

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
