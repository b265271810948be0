// The command-line host under a file-size limit: the failure is told, and nothing stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/test_env.h"

namespace twsupport {
namespace {

using test::EnvTest;
using test::RunCommand;
using test::ShellQuote;
namespace fs = std::filesystem;

// Runs the command-line host's generate verb with a cap on the size of the files it writes, and
// adds a file too large for that cap. The run must end with an exit status and a readable message,
// and the walk through the test's tree must find no partial, text or zip output.
class CliLimits : public EnvTest {};

TEST_F(CliLimits, GenerateUnderAFileSizeLimitFailsWithAMessageAndLeavesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on the size of a process's files (RLIMIT_FSIZE)";
#endif
    if (RunCommand("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit is missing";
    // 2 << 20 is 2097152 bytes, eight times the 262144 given to prlimit. The bytes are random so
    // that compression cannot bring the archive under the limit; a file of zeros would shrink and
    // the run could succeed.
    std::string random(2 << 20, '\0');
    // A fixed seed gives the same bytes in each run.
    std::mt19937 rng(11);
    for (auto& c : random) c = static_cast<char>(rng());
    const std::string big = tree.Write("in/random.bin", random);
    const std::string env = "TWSUPPORT_REGISTRY=" + ShellQuote(settings.registry) +
                            " TWSUPPORT_TEMP_DIR=" + ShellQuote(settings.temp_dir) +
                            " TWSUPPORT_COMMON_APPDATA=" + ShellQuote(settings.common_appdata) +
                            " TWSUPPORT_LIBRARY_DIR=" + ShellQuote(settings.library_dir) +
                            " TWSUPPORT_STATE_DIR=" + ShellQuote(settings.state_dir) + " ";
    std::string out;
    // 2>&1 puts the host's error text into out, where the message is looked for.
    const int code = RunCommand(
        "cd " + ShellQuote(tree.Path("in")) + " && " + env + "prlimit --fsize=262144 " +
            ShellQuote(TWSUPPORT_CLI_PATH) +
            " generate --name Ada --email ada@example.com --yes --no-debug-files --no-app-data"
            " --add " + ShellQuote(big) + " 2>&1 </dev/null",
        &out);
    EXPECT_EQ(code, 3) << out;  // failed, not killed by a signal
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    for (const auto& e : fs::recursive_directory_iterator(tree.Root())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << e.path();
        EXPECT_NE(name, "SupportInfo.txt") << e.path();
        EXPECT_NE(e.path().extension(), ".zip") << e.path();
    }
}

}  // namespace
}  // namespace twsupport
