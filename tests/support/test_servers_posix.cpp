/*
 * Runs a test server as a child process on POSIX systems. The constructor spawns the Python script
 * with its standard output on a pipe and blocks until the line "ready <port>" arrives, which
 * supplies the port; the destructor ends the child through Stop(). A constructor that throws gets
 * no destructor call, so each failure path releases the pipe and the child itself.
 */
#include "support/test_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace twsupport::test {
namespace {

// A limit for the whole start, not for each read.
constexpr int kReadyTimeoutMs = 30000;

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& args) {
    const std::string python = TWSUPPORT_TEST_PYTHON;
    const std::string path = std::string(TWSUPPORT_TEST_SERVERS_DIR) + "/" + script;
    std::vector<std::string> argv_strings = {python, path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_strings, which must not change or go away before posix_spawn
    // returns.
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs the test starts. The copy that dup2 puts
    // on the child's standard output does not carry the flag, so it survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Unless the parent gives up its write end, a child that dies early would not bring end of
    // file, and the loop below would wait out the full time.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
        close(out_);
        out_ = -1;
        throw std::runtime_error("cannot start " + script);
    }

    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    // The line may come in pieces, so they are collected until a line break is seen. Timeout, end
    // of file and a read error all leave the loop, and the check below decides.
    while (seen.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    // For "ready 8080\n" the number starts at offset 6 and atoi stops at the line break, giving
    // 8080. With other text port_ stays 0, which counts as failure.
    if (seen.rfind("ready ", 0) == 0) port_ = std::atoi(seen.c_str() + 6);
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error(script + " did not get ready: " + seen);
    }
}

ServerProcess::~ServerProcess() { Stop(); }

// Asks with SIGTERM, polls up to 100 times at 50 ms, about 5 s, then uses SIGKILL. Waiting for the
// exit also reaps the child, so no zombie is left. Resetting pid_ and out_ makes a second call do
// nothing.
void ServerProcess::Stop() {
    if (pid_ > 0) {
        const auto pid = static_cast<pid_t>(pid_);
        kill(pid, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid, &status, WNOHANG) == pid;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

}  // namespace twsupport::test
