// scripts/demo-server as a newcomer runs it: start it, run the command it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/test_env.h"

// POSIX has each program declare this variable itself. It is handed to posix_spawn so that the
// demo runs with the test's own environment.
extern char** environ;

namespace twsupport::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Owns one running demo and the read end of its standard output. The constructor starts it,
// ReadUntil gathers what it prints, and the destructor stops it, so the servers live just as long
// as this object.
class DemoProcess {
public:
    explicit DemoProcess(const std::vector<std::string>& args) {
        std::vector<std::string> argv_strings = {TWSUPPORT_TEST_PYTHON,
                                                 std::string(TWSUPPORT_TEST_SOURCE_DIR) +
                                                     "/scripts/demo-server"};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into argv_strings, so that vector must not grow or change between this
        // loop and the spawn. The array must end in a null pointer, which is how the new process
        // finds the end of its arguments.
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        int fds[2];
        // Both ends close by themselves when the demo's program starts. The copy that dup2 puts on
        // standard output does not inherit the flag, so it is the one end that the demo keeps.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or a read would wait for more output even after
        // the demo had exited instead of reporting the end.
        close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start the demo");
    }
    ~DemoProcess() {
        // A pid of -1 passed to kill would signal every process the user may signal, so the
        // initial value must never reach it.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waiting reaps the child and makes sure the demo has gone before the TempTree,
            // declared earlier in each test and so destroyed later, is taken down.
            waitpid(pid_, &status, 0);
        }
        close(out_);
    }

    // Reads the output until it holds `text` (or 30 s pass); returns all read so far.
    const std::string& ReadUntil(const std::string& text) {
        // The deadline is fixed once for the whole call, so a demo that keeps printing other lines
        // cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The search covers everything read so far, so a text split between two reads is still
        // found, and one that arrived earlier returns without reading.
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // A timeout, a poll error and a spent deadline all end the loop quietly. The caller
            // has to check the returned text, as it may lack what was asked for.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// Runs the printed command just as shown and then follows the upload and the e-mail into the
// folders the demo writes to.
TEST(DemoServer, ThePrintedCommandSendsASupportFileThroughAllThreeServers) {
    TempTree tree;
    const std::string demo = tree.Path("demo");
    DemoProcess process({"--dir", demo, "--twsupport", TWSUPPORT_CLI_PATH});
    // This is a reference to the text that the process object keeps gathering, so it grows with
    // the second ReadUntil below. The command must be picked out of it before that.
    const std::string& intro = process.ReadUntil("Waiting for uploads");
    ASSERT_THAT(intro, HasSubstr("Waiting for uploads")) << intro;

    std::string command;
    std::size_t begin = 0;
    while (begin < intro.size()) {
        std::size_t end = intro.find('\n', begin);
        if (end == std::string::npos) end = intro.size();
        const std::string line = intro.substr(begin, end - begin);
        // If several lines contain the word, the last one wins.
        if (line.find(" transmit ") != std::string::npos) command = line;
        begin = end + 1;
    }
    ASSERT_FALSE(command.empty()) << intro;

    std::string out;
    // The command runs from the source folder. Its error output is dropped, so `out` holds
    // standard output alone.
    const int status = RunCommand("cd " + ShellQuote(TWSUPPORT_TEST_SOURCE_DIR) + " && " + command +
                                      " 2>/dev/null",
                                  &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("the support staff have been told"));

    const std::string& after = process.ReadUntil("received e-mail");
    EXPECT_THAT(after, HasSubstr("received upload: " + demo + "/ftp/incoming/demo/DEMO1_"));
    EXPECT_THAT(after, HasSubstr("received e-mail: " + demo + "/mail/1.eml"));
    const std::string mail = ReadFileBytes(demo + "/mail/1.eml");
    EXPECT_THAT(mail, HasSubstr("To: \"Tarnwell Support\" <support@tarnwell.example>\r\n"));
    // The support reference and the subject come from the support file's information text.
    EXPECT_THAT(mail, HasSubstr("Subject: [DEMO-42] The engine stops\r\n"));
    EXPECT_THAT(mail, HasSubstr("The engine stops after the first card.<br><br>\r\n"));
    std::vector<std::string> uploads;
    // The uploaded name carries a date and time that the test cannot know, so the folder is listed
    // instead.
    for (const auto& e : std::filesystem::directory_iterator(demo + "/ftp/incoming/demo")) {
        uploads.push_back(e.path().filename().string());
    }
    ASSERT_EQ(uploads.size(), 1u);
    // The whole name must match, for example DEMO1__20240131_235959.zip, with two underscores
    // after the customer's part.
    EXPECT_THAT(uploads[0], MatchesRegex("DEMO1__20[0-9]{6}_[0-9]{6}\\.zip"));
    EXPECT_EQ(ReadFileBytes(demo + "/ftp/incoming/demo/" + uploads[0]),
              ReadFileBytes(demo + "/SupportFile.zip"));
}

// With --tls: FTPS and STARTTLS with a login, and a second command that goes by SFTP.
TEST(DemoServer, WithTlsBothPrintedCommandsSendOverPrivateConnections) {
    TempTree tree;
    const std::string demo = tree.Path("demo");
    DemoProcess process({"--tls", "--dir", demo, "--twsupport", TWSUPPORT_CLI_PATH});
    const std::string& intro = process.ReadUntil("Waiting for uploads");
    ASSERT_THAT(intro, HasSubstr("AUTH TLS required")) << intro;
    std::vector<std::string> commands;
    std::size_t begin = 0;
    while (begin < intro.size()) {
        std::size_t end = intro.find('\n', begin);
        if (end == std::string::npos) end = intro.size();
        const std::string line = intro.substr(begin, end - begin);
        if (line.find(" transmit ") != std::string::npos) commands.push_back(line);
        begin = end + 1;
    }
    // Here the number of commands matters, so each matching line is kept and exactly two are
    // expected.
    ASSERT_EQ(commands.size(), 2u) << intro;
    for (const auto& command : commands) {
        EXPECT_THAT(command, HasSubstr("TWSUPPORT_UPLOAD_TLS=required"));
        std::string out;
        const int status = RunCommand("cd " + ShellQuote(TWSUPPORT_TEST_SOURCE_DIR) + " && " +
                                          command + " 2>/dev/null",
                                      &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_THAT(out, HasSubstr("the support staff have been told"));
    }
    // The second e-mail's path can appear only after both commands have run, so waiting for it
    // covers both deliveries.
    const std::string& after = process.ReadUntil("/mail/2.eml");
    EXPECT_THAT(after, HasSubstr("received upload: " + demo + "/ftp/incoming/demo/DEMO1_"));
    EXPECT_THAT(after, HasSubstr("received upload: " + demo + "/sftp/incoming/demo-sftp/DEMO2_"));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with the login line.
    EXPECT_EQ(ReadFileBytes(demo + "/mail/1.env").rfind("AUTH demo-mail\n", 0), 0u);
    EXPECT_EQ(ReadFileBytes(demo + "/mail/2.env").rfind("AUTH demo-mail\n", 0), 0u);
}

}  // namespace
}  // namespace twsupport::test
