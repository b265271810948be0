// What leaves the machine, at the command line: the plan, leaving entries out, consent on a
// terminal, and the checksum of the kept file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "support/test_env.h"

namespace twsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A command run through the shell with its input and output on pipes, so that a test can
// act at the moment its output shows something, as the person at the keyboard would.
class Conversation {
public:
    // Starts the command with its standard output and error on one pipe, so that output holds both
    // in the order written. When a pipe or the spawn fails, pid stays at or returns to -1.
    explicit Conversation(const std::string& command) {
        int in[2];
        int out[2];
        // Close-on-exec leaves the child only the copies made on descriptors 0 to 2. If it also
        // inherited the writing end of its own input, it would not see the end of input when
        // Finish closes ours.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::string shell = "/bin/sh";
        std::string dash_c = "-c";
        // With exec the command takes the shell's place, so pid is the command's own and a signal
        // sent to it does not stop at a shell.
        std::string line = "exec " + command;
        char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends must be closed here: while this process held the writing end of the
        // output, reading would not come to an end.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    // A test that stopped early ends the command, stopped or not.
    ~Conversation() {
        // Finish sets pid to -1, so a command already waited for is not signalled again.
        if (pid <= 0) return;
        // SIGKILL ends even a stopped process, and Finish then collects it.
        kill(pid, SIGKILL);
        Finish();
    }
    // Reads until the output shows `text`; false when it ended first.
    bool WaitFor(const std::string& text) {
        // The search covers all output so far, so text that has already arrived is found without
        // reading more.
        while (output.find(text) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        return true;
    }
    // The text is sent as it stands; an answer needs its own newline.
    void Type(const std::string& text) { (void)!write(in_, text.data(), text.size()); }
    // Closes the input, reads the rest and returns the exit status (-1 for a signal).
    int Finish() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        // The output is drained before waitpid, since a command blocked on a full pipe would never
        // exit.
        while (ReadSome()) {
        }
        close(out_);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
    std::string output;

private:
    bool ReadSome() {
        pollfd p{out_, POLLIN, 0};
        // Waits at most a minute for something to read. A timeout, an error and the end of output
        // all give false, so a silent command cannot hang the test.
        if (poll(&p, 1, 60000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int in_ = -1;
    int out_ = -1;
};

class CliConsent : public ::testing::Test {
protected:
    CliConsent() {
        // These two files and the information text are the three entries that the tests below
        // count.
        tree.Write("fixed/app.20261224.log", "password=hunter2\nstarted\n");
        tree.Write("fixed/crash.dbg", "core");
        fs::create_directories(tree.Path("work"));
        fs::create_directories(tree.Path("home"));
    }
    std::string Env() const {
        // The string ends in a space, so that more variables or the program's path can follow
        // directly.
        return "env -i PATH=/usr/bin:/bin HOME=" + test::ShellQuote(tree.Path("home")) +
               " TMPDIR=" + test::ShellQuote(tree.Path("home")) +
               " TWSUPPORT_COMMON_APPDATA=" + test::ShellQuote(tree.Path("common")) +
               " TWSUPPORT_FIXED_DRIVES=" + test::ShellQuote(tree.Path("fixed")) + " TWSUPPORT_RAM_DRIVES= ";
    }
    int Run(const std::string& arguments, std::string* out, const std::string& env = "") {
        // The extra variables come after Env() and before the program, where env still takes them
        // as assignments. The arguments are not quoted here, so a test puts its own quotes around
        // a pattern to keep the shell from expanding it.
        return test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) + " && " + Env() + env +
                                    TWSUPPORT_CLI_PATH + " generate --name Ada --email ada@example.com " +
                                    "--no-app-data --yes " + arguments + " </dev/null 2>&1",
                                out);
    }
    std::string Members(const std::string& zip) {
        std::string out;
        // unzip -Z1 prints one name per line in archive order, so comparing the text checks the
        // order of the members too. An ASSERT cannot be used in a function that returns a value.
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
    // A build without -o would put its file in the current folder, which is work.
    EXPECT_TRUE(fs::is_empty(tree.Path("work")));

    ASSERT_EQ(Run("--preview --json", &out, "TWSUPPORT_REDACT=builtin "), 0) << out;
    EXPECT_THAT(out, HasSubstr("\"member\": \"Redactions.txt\""));
    EXPECT_THAT(out, HasSubstr("\"scrubbed\": true"));
}

TEST_F(CliConsent, ExcludedEntriesStayOutAndTheChecksumIsTheFilesOwn) {
    std::string out;
    // One pattern takes effect, one names the member that has to stay and one matches nothing; the
    // last two bring a message, yet the status is 0.
    ASSERT_EQ(Run("--exclude '*.dbg' --exclude 'SupportInfo.txt' --exclude '*.none' -o kept.zip --json", &out), 0)
        << out;
    EXPECT_EQ(Members("kept.zip"), "SupportInfo.txt\napp.20261224.log\n");
    EXPECT_THAT(out, HasSubstr("SupportInfo.txt cannot be left out"));
    EXPECT_THAT(out, HasSubstr("--exclude *.none leaves nothing out"));
    std::string sum;
    ASSERT_EQ(test::RunCommand("sha256sum " + test::ShellQuote(tree.Path("work/kept.zip")), &sum), 0);
    // sha256sum prints 64 hexadecimal digits before the file name, which gives a digest worked out
    // apart from the program.
    EXPECT_THAT(out, HasSubstr("\"sha256\": \"" + sum.substr(0, 64) + "\""));

    // A pattern matches the entry's path too, not only its name.
    ASSERT_EQ(Run("--exclude '*/fixed/app.*' -o by-path.zip", &out), 0) << out;
    // The pattern has a folder in it and cannot match the bare name app.20261224.log, so only a
    // match on the path can have removed it.
    EXPECT_EQ(Members("by-path.zip"), "SupportInfo.txt\ncrash.dbg\n");
}

TEST_F(CliConsent, ThePreviewStopsWhereTheBuildWouldWithTheSameError) {
    // The rules file is never created, so reading it fails in the preview and in the build alike.
    const std::string missing = "TWSUPPORT_REDACT=" + test::ShellQuote(tree.Path("no.rules")) + " ";
    std::string built;
    EXPECT_EQ(Run("-o never.zip", &built, missing), 3) << built;
    EXPECT_THAT(built, HasSubstr("no.rules cannot be read"));
    std::string previewed;
    EXPECT_EQ(Run("--preview", &previewed, missing), 3) << previewed;
    EXPECT_EQ(previewed, built);
    EXPECT_EQ(Run("--preview --json", &previewed, missing), 3) << previewed;
    EXPECT_THAT(previewed, HasSubstr("\"status\": 3"));
    EXPECT_THAT(previewed, Not(HasSubstr("entries")));
    EXPECT_TRUE(fs::is_empty(tree.Path("work")));
}

TEST_F(CliConsent, ReviewAsksOnTheTerminalAllAtOnceOrEntryByEntry) {
    struct Case {
        const char* answers;
        int status;
        const char* members;
    };
    // y accepts the whole list and q gives up with status 3. After r come questions on single
    // entries: n then y drops the log and keeps the dump, and a accepts the rest. Two answers
    // suffice for three entries because the information text is not asked about.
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
        // script gives the program a terminal, and its -e option passes the program's exit status
        // on. As the last command of the pipeline, it decides the status that the test sees.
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
    // Run passes --yes as well, which does not stand in for the answers that --review asks for.
    EXPECT_EQ(Run("--review", &out), 64);  // no terminal to ask on
    EXPECT_THAT(out, HasSubstr("--review asks on a terminal"));
}

TEST_F(CliConsent, WhatTheReviewListedBindsTheBuildAndWhatVanishedIsNamed) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // Both rounds share one tree, so the files that the first round removed and added are put
        // back as they were.
        tree.Write("fixed/crash.dbg", "core");
        fs::remove(tree.Path("fixed/late.dbg"));
        const std::string zip = json ? "bound-json.zip" : "bound.zip";
        const std::string command =
            Env() + TWSUPPORT_CLI_PATH +
            " generate --name Ada --email ada@example.com --no-app-data --yes --review -o " + zip +
            (json ? " --json" : "");
        // Conversation puts exec in front of its command, which would not work with a cd and a &&
        // directly, hence the sh -c around them. The program's command line is quoted once for
        // script and again for this shell.
        Conversation run("sh -c " + test::ShellQuote("cd " + test::ShellQuote(tree.Path("work")) +
                                                     " && exec script -qec " +
                                                     test::ShellQuote(command) + " /dev/null"));
        // The files may change only after the list is on the screen; removed any earlier,
        // crash.dbg would not have been listed at all.
        ASSERT_TRUE(run.WaitFor("Send these 3 entries")) << run.output;
        // While the user reads the list: one entry goes, another comes.
        fs::remove(tree.Path("fixed/crash.dbg"));
        tree.Write("fixed/late.dbg", "never listed");
        run.Type("y\n");
        ASSERT_EQ(run.Finish(), 0) << run.output;
        // late.dbg was there when the build ran, but the user had not agreed to it, so it stays
        // out.
        EXPECT_EQ(Members(zip), "SupportInfo.txt\napp.20261224.log\n");
        if (json) {
            // The terminal turns each newline into a carriage return and a newline, which is why
            // the expected JSON has both.
            EXPECT_THAT(
                run.output,
                HasSubstr("\"left_out\": [\r\n    {\r\n      \"member\": \"crash.dbg\",\r\n      "
                          "\"reason\": \"it is no longer there\",\r\n      \"source\": \"" +
                          tree.Path("fixed/crash.dbg") + "\""));
        } else {
            EXPECT_THAT(run.output,
                        HasSubstr("warning: left out crash.dbg: it is no longer there (" +
                                  tree.Path("fixed/crash.dbg") + ")"));
        }
    }
}

// Two builds at once, each with its own information text that no one else can read.
TEST_F(CliConsent, TwoRunsAtOnceEachPackTheirOwnInformationText) {
    // Larger than what a build reads ahead, and slow to deflate, so that the first is still
    // reading it, its information text not yet opened, when it is stopped.
    std::string letters(24u << 20, 'a');
    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(5);
    // Random choice among 16 letters gives deflate real work, where a run of one letter would
    // shrink to almost nothing at once.
    for (char& c : letters) c = static_cast<char>('a' + random() % 16);
    tree.Write("big.bin", letters);
    Conversation first(Env() + TWSUPPORT_CLI_PATH +
                       " generate -v --name Ada --email ada@example.com --no-app-data " +
                       "--no-debug-files --yes --add " + test::ShellQuote(tree.Path("big.bin")) +
                       " -o " + test::ShellQuote(tree.Path("work/first.zip")));
    ASSERT_TRUE(first.WaitFor("packing big.bin")) << first.output;
    // The first run is frozen with its private folder on the disk, so the overlap with the second
    // does not depend on timing.
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(tree.Path("common/Tarnwell/Support File"))) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (entry.path().filename().string().rfind(".run-", 0) == 0) runs.push_back(entry.path());
    }
    // The second run has not started yet, so the one folder found belongs to the first.
    ASSERT_EQ(runs.size(), 1u);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder would fail the check below.
    ASSERT_EQ(lstat(runs[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((runs[0] / "SupportInfo.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string out;
    // This run uses the same common folder and finishes while the first is still stopped.
    EXPECT_EQ(test::RunCommand("cd " + test::ShellQuote(tree.Path("work")) + " && " + Env() +
                                   TWSUPPORT_CLI_PATH +
                                   " generate --name Bob --email bob@example.com --no-app-data "
                                   "--yes -o second.zip 2>&1",
                               &out),
              0)
        << out;
    // The first run must go on before Finish, which would otherwise wait for output from a stopped
    // process.
    ASSERT_EQ(kill(first.pid, SIGCONT), 0);
    EXPECT_EQ(first.Finish(), 0) << first.output;
    for (const auto& [zip, name] :
         {std::pair{"first.zip", "Ada"}, std::pair{"second.zip", "Bob"}}) {
        ASSERT_EQ(
            test::RunCommand("unzip -p " + test::ShellQuote(tree.Path(std::string("work/") + zip)) +
                                 " SupportInfo.txt",
                             &out),
            0);
        // Ada in the first file and Bob in the second show that neither run packed the other's
        // text.
        EXPECT_THAT(out, HasSubstr(std::string("[Contact Name]=") + name + "\r\n")) << zip;
    }
    EXPECT_TRUE(
        fs::is_empty(tree.Path("common/Tarnwell/Support File")));  // each run took its folder along
}

TEST_F(CliConsent, VerifyAndShowPrintTheChecksum) {
    std::string out;
    ASSERT_EQ(Run("-o kept.zip", &out), 0) << out;
    std::string sum;
    ASSERT_EQ(test::RunCommand("sha256sum " + test::ShellQuote(tree.Path("work/kept.zip")), &sum), 0);
    EXPECT_THAT(out, HasSubstr("SHA-256: " + sum.substr(0, 64) + "\n"));
    // These commands do not change into work, so the file is given by its full path.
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
