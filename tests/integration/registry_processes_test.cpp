// Several processes on one store at once: every write that returned is there afterwards,
// and readers never see a busy store as a missing value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "twsupport/registry.h"

namespace twsupport {
namespace {

using test::EnvTest;
using test::RunCommand;
using test::ShellQuote;

constexpr std::int32_t HKLM = HKEY_LOCAL_MACHINE_VALUE;
constexpr const char* kKey = "SOFTWARE\\Tarnwell\\Race";

std::string Name(int process, int n) {
    return "p" + std::to_string(process) + "_" + std::to_string(n);
}
std::string Text(int process, int n) {
    return "value " + std::to_string(process) + "/" + std::to_string(n);
}

class RegistryProcesses : public EnvTest {
protected:
    // Starts `body` in a child process that waits until the parent closes the gate's
    // writing end.
    template <class Body>
    static pid_t Spawn(const int (&gate)[2], Body body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char go;
            const bool opened = ::read(gate[0], &go, 1) == 0;  // end of file: the gate opens
            ::_exit(opened ? body() : 99);
        }
        return pid;
    }
    static int ExitCode(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kValues = 200;
    WriteRegString(HKLM, kKey, "Fixed", "fixed");

    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int p = 0; p < kWriters; ++p) {
        writers.push_back(Spawn(gate, [p] {
            for (int n = 0; n < kValues; ++n) {
                // Writes of the same key by every process, and of one shared value.
                const std::string text = Text(p, n);
                std::vector<std::uint8_t> data(text.begin(), text.end());
                data.push_back(0);
                if (!WriteRegValue(HKLM, kKey, Name(p, n), RegValueType::String, data)) return 1;
                WriteRegString(HKLM, kKey, "Shared", Text(p, n));
            }
            return 0;
        }));
    }
    // A reader all the while: a busy store must never read as a missing value.
    const pid_t reader = Spawn(gate, [] {
        for (int n = 0; n < 300; ++n) {
            if (ReadRegString(HKLM, kKey, "Fixed", "missing") != "fixed") return 2;
            if (!RegKeyExists(HKLM, kKey)) return 3;
        }
        return 0;
    });
    ::close(gate[0]);
    ::close(gate[1]);  // all start at once

    for (const pid_t pid : writers) EXPECT_EQ(ExitCode(pid), 0);
    EXPECT_EQ(ExitCode(reader), 0);

    int missing = 0;
    for (int p = 0; p < kWriters; ++p) {
        for (int n = 0; n < kValues; ++n) {
            if (ReadRegString(HKLM, kKey, Name(p, n), "") != Text(p, n)) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    const std::string shared = ReadRegString(HKLM, kKey, "Shared", "");
    bool is_a_last_write = false;
    for (int p = 0; p < kWriters; ++p) is_a_last_write |= shared == Text(p, kValues - 1);
    EXPECT_TRUE(is_a_last_write) << shared;
}

TEST_F(RegistryProcesses, ConcurrentCommandLineWritersLoseNothing) {
    constexpr int kValues = 40;
    const std::string cli = ShellQuote(TWSUPPORT_CLI_PATH);
    const std::string env = "TWSUPPORT_REGISTRY=" + ShellQuote(settings.registry) + " ";
    std::string script;
    for (int p = 0; p < 2; ++p) {
        script += "( for n in $(seq 0 " + std::to_string(kValues - 1) + "); do " + env + cli +
                  " registry set 'HKLM/SOFTWARE/Tarnwell/Race' c" + std::to_string(p) +
                  "_$n \"value " + std::to_string(p) + "/$n\" || exit 1; done ) & p" +
                  std::to_string(p) + "=$!; ";
    }
    script += "wait $p0 && wait $p1";
    ASSERT_EQ(RunCommand("sh -c " + ShellQuote(script)), 0);

    int missing = 0;
    for (int p = 0; p < 2; ++p) {
        for (int n = 0; n < kValues; ++n) {
            const std::string name = "c" + std::to_string(p) + "_" + std::to_string(n);
            if (ReadRegString(HKLM, kKey, name, "") != Text(p, n)) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace twsupport
