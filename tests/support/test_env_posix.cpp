/*
 * Changes the environment and runs child processes with POSIX calls. RunCommand goes through the
 * shell and collects standard output, while RunAndInterrupt starts a program directly and watches
 * its standard error through a pipe to time a SIGINT.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace twsupport::test {

void SetVariable(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetVariable(const std::string& name) { unsetenv(name.c_str()); }

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer{};
    std::string out;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (output) *output = out;
    // A shell that was ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

InterruptedRun RunAndInterrupt(std::vector<std::string> args, std::vector<std::string> env,
                               const std::string& trigger) {
    InterruptedRun run;
    // These arrays point into the strings of args and env, which must stay unchanged until the
    // spawn. Both end with a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err_pipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copy that dup2 makes
    // as its standard error stays open.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, read would never report the end of the program's
    // output.
    close(err_pipe[1]);
    if (spawned != 0) {
        close(err_pipe[0]);
        return run;
    }
    for (;;) {
        pollfd p{err_pipe[0], POLLIN, 0};
        // The limit of 60 seconds is for each silence, not for the whole run.
        if (poll(&p, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.err.append(buffer, static_cast<std::size_t>(n));
        // The search covers all text so far, so a trigger split over two reads is found. Reading
        // goes on after the signal to collect what the program still prints.
        if (!run.signalled && run.err.find(trigger) != std::string::npos) {
            kill(pid, SIGINT);
            run.signalled = true;
        }
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    if (run.exited) run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace twsupport::test
