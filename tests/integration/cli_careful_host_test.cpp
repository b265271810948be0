// The command-line host where a user of git, curl or unzip would stop and guess: where the
// support file goes, what verify tests, what --exclude names, what --quiet still prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <twsupport/twsupport.h>

#include "support/regex_matchers.h"
#include "support/test_env.h"
#include "support/zip_writing.h"

namespace twsupport::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace fs = std::filesystem;

// Drives the built command-line program through the shell in a temporary tree and checks its exit
// status, its output and its error text. Run assembles the command, starts it in the tree's work
// folder and gathers the three results in a Result; Generate puts fixed contact details in front
// of a test's own arguments and goes through Run. Relative paths in the arguments therefore count
// from work, while the checks on the disk name the same files from the tree's root.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh home, the library's places in the test's tree, no terminal.
class CliCareful : public ::testing::Test {
protected:
    CliCareful() {
        for (const char* d : {"home", "work", "common", "fixed"}) fs::create_directories(tree.Path(d));
    }

    Result Run(const std::vector<std::string>& args) const {
        // With env -i nothing of the tester's own environment reaches the program, only the
        // variables set here. The folder work must exist already: a failed cd would stop the
        // command at the first &&.
        std::string command = "cd " + ShellQuote(tree.Path("work")) +
                              " && env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(tree.Path("home")) +
                              " TMPDIR=" + ShellQuote(tree.Path("home")) +
                              " TWSUPPORT_COMMON_APPDATA=" + ShellQuote(tree.Path("common")) +
                              " TWSUPPORT_FIXED_DRIVES=" + ShellQuote(tree.Path("fixed")) +
                              " TWSUPPORT_RAM_DRIVES= " + ShellQuote(TWSUPPORT_CLI_PATH);
        for (const auto& a : args) command += " " + ShellQuote(a);
        // Errors go to a file, so that out holds standard output alone, and a question meets the
        // end of input instead of waiting.
        command += " 2>" + ShellQuote(tree.Path("stderr.txt")) + " </dev/null";
        Result r;
        r.status = RunCommand(command, &r.out);
        // The next run overwrites stderr.txt, so it is read back now.
        r.err = ReadFileBytes(tree.Path("stderr.txt"));
        return r;
    }

    Result Generate(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"generate", "-y", "--name", "Ada", "--email", "ada@example.com"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    TempTree tree;
};

TEST_F(CliCareful, ASeparatorAtTheEndMakesAFolderAnythingElseNeedsItsFolder) {
    Result r = Generate({"-o", "fresh/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("fresh/support-file-[0-9]{8}-[0-9]{6}\\.zip\n")) << r.out;
    // The program ends the path with a newline, which substr drops before the file is looked up.
    EXPECT_TRUE(fs::exists(tree.Path("work/" + r.out.substr(0, r.out.size() - 1))));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(tree.Path("work/fresh").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so the new folder
    // must be open to its owner and no one else.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
    // The folder that is there now takes the next file too.
    r = Generate({"-o", "fresh/"});
    EXPECT_EQ(r.status, 0) << r.err;

    struct Case {
        // never_made counts from the tree's root, unlike a relative output, which counts from
        // work.
        std::string output, error, never_made;
    };
    // Only the last folder may be made: fresh/ above succeeds, but deep/er/ fails because its
    // parent deep is not there.
    const std::vector<Case> cases = {
        {"missing/x.zip", "no such folder: missing", "work/missing"},
        {"deep/er/", "no such folder: deep", "work/deep"},
        {tree.Path("nowhere/dir/x.zip"),
         "no such folder: " + fs::path(tree.Path("nowhere/dir")).make_preferred().string(), "nowhere"},
    };
    for (const auto& c : cases) {
        r = Generate({"-o", c.output});
        EXPECT_EQ(r.status, 4) << c.output << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.error)) << c.output;
        EXPECT_THAT(r.out, IsEmpty()) << c.output;
        EXPECT_FALSE(fs::exists(tree.Path(c.never_made))) << c.output;
    }
}

TEST_F(CliCareful, QuietStillPrintsThePathOfTheResult) {
    Result r = Generate({"-q", "--no-debug-files", "-o", "quiet.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both streams are compared whole, so one progress line too many would fail the test.
    EXPECT_EQ(r.out, "quiet.zip\n");
    EXPECT_THAT(r.err, IsEmpty());
    r = Run({"save", "-q", "quiet.zip", "copy.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "copy.zip\n");
    EXPECT_THAT(r.err, IsEmpty());
}

TEST_F(CliCareful, AnExclusionNamesTheFileHoweverItWasGiven) {
    tree.Write("work/logs/app.log", "a line of the log\n");
    tree.Write("work/logs/other.log", "another\n");
    // The same file by its full path, through a dot-dot step, and by patterns on the full path and
    // on its end.
    std::vector<std::string> exclusions{tree.Path("work/logs/app.log"), "./logs/../logs/app.log",
                                        tree.Path("work/logs") + "/app.*", "*/app.log"};
#ifndef _WIN32
    // Windows lets only a privileged user make a symbolic link.
    fs::create_directory_symlink(tree.Path("work/logs"), tree.Path("work/linked"));
    exclusions.push_back("linked/app.log");
#endif
    for (const std::string& exclusion : exclusions) {
        const Result r = Generate({"--no-debug-files", "--add", "logs/app.log", "--add", "logs/other.log",
                                   "--exclude", exclusion, "--preview", "--json"});
        ASSERT_EQ(r.status, 0) << exclusion << "\n" << r.err;
        // This is the warning for a pattern that matches no entry, so its absence shows that the
        // spelling was recognised.
        EXPECT_THAT(r.err, Not(HasSubstr("leaves nothing out"))) << exclusion;
        const auto plan = nlohmann::json::parse(r.out);
        for (const auto& e : plan["entries"]) {
            // Comparing both ways also catches a pattern that takes too much: other.log must stay
            // in while app.log goes.
            EXPECT_EQ(e["excluded"].get<bool>(), e["member"] == "app.log") << exclusion << " " << e.dump();
        }
    }
}

TEST_F(CliCareful, VerifyReadsEveryMemberBackAndComparesTheChecksum) {
    const std::string info = "Contact Name: Ada\r\n[Support ID]=[1]\r\n";
    const std::string sound = tree.Path("work/sound.zip");
    WriteStoredZip(sound, {{"SupportInfo.txt", info}, {"app.log", "the log's own words\n"}});
    std::string bytes = ReadFileBytes(sound);
    const auto at = bytes.find("own words");
    ASSERT_NE(at, std::string::npos);
    // The members are stored uncompressed, so the log's words can be found in the archive's bytes.
    // Changing one letter for another keeps each length and offset right, and only the recorded
    // CRC no longer fits.
    bytes[at] = 'O';
    const std::string damaged = tree.Write("work/damaged.zip", bytes);
    const std::string digest = SupportFileChecksum(sound);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    // Sixty-four zeros are a well-formed digest and get as far as the comparison, which ends in 3;
    // abc is refused for its form with 64.
    const std::vector<Case> cases = {
        {{"verify", "sound.zip"}, 0, "sound.zip: a support file\nSHA-256: " + digest + "\n"},
        {{"verify", "damaged.zip"}, 2, "app.log is damaged: CRC error"},
        {{"verify", "sound.zip", "--sha256", digest}, 0, "with the SHA-256 given"},
        {{"verify", "sound.zip", "--sha256", std::string(64, '0')}, 3, "the SHA-256 is " + digest + ", not 000"},
        {{"verify", "sound.zip", "--sha256", "abc"}, 64, "64 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(c.said)) << c.args[1];
    }
    const Result r = Run({"verify", "damaged.zip", "--json"});
    EXPECT_EQ(r.status, 2);
    const auto report = nlohmann::json::parse(r.out);
    // The damage is in app.log alone, so the archive still counts as a support file.
    EXPECT_TRUE(report["support_file"].get<bool>());
    ASSERT_EQ(report["damaged"].size(), 1u) << r.out;
    EXPECT_EQ(report["damaged"][0]["member"], "app.log");
}

TEST_F(CliCareful, ShowGivesTheTimesInIso8601) {
    WriteStoredZip(tree.Path("work/shown.zip"), {{"SupportInfo.txt", "Contact Name: Ada\r\n"}});
    const Result r = Run({"show", "shown.zip", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown = nlohmann::json::parse(r.out);
    // The pattern must match the whole string and wants a numeric offset such as +00:00; a closing
    // Z would not pass.
    EXPECT_THAT(shown["members"][0]["modified"].get<std::string>(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}"));
}

}  // namespace
}  // namespace twsupport::test
