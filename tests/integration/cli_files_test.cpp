#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

namespace twsupport {
namespace {

using ::testing::HasSubstr;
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
}

TEST_F(Cli, ANewcomerWithoutDetailsIsToldWhatToGive) {
    std::string out;
    EXPECT_EQ(Run("generate --yes", &out), 1);
    EXPECT_THAT(out, HasSubstr("--name"));
    EXPECT_EQ(Run("verify nothing.zip", &out), 1);
    EXPECT_EQ(Run("generate --bogus", &out), 64);
    EXPECT_EQ(Run("generate --help", &out), 0);
    EXPECT_THAT(out, HasSubstr("Usage: twsupport generate"));
}

}  // namespace
}  // namespace twsupport
