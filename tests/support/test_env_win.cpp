/*
 * Sets variables through both Win32 and the C runtime, and runs shell commands through a broker
 * call instead of a local shell. The answer is a header line, then the raw bytes of standard
 * output, then those of standard error.
 */
#include "support/test_env.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/linux_side.h"

namespace twsupport::test {

// For the process and for the C runtime's copy of the environment, which getenv reads.
void SetVariable(const std::string& name, const std::string& value) {
    if (!SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str()) ||
        _wputenv_s(Wide(name).c_str(), Wide(value).c_str()) != 0) {
        throw std::runtime_error("cannot set " + name);
    }
}

void UnsetVariable(const std::string& name) {
    SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
    _wputenv_s(Wide(name).c_str(), L"");
}

int RunCommand(const std::string& command, std::string* output) {
    BrokerCall call(nlohmann::json{{"run", UnixCommand(command)}});
    const std::string header = call.ReadLine();
    int status = -1;
    unsigned long out_size = 0, err_size = 0;
    // For example, "status 0 12 5" means exit status 0, then 12 bytes of output and 5 of errors.
    // They must be read in that order.
    if (std::sscanf(header.c_str(), "status %d %lu %lu", &status, &out_size, &err_size) != 3) {
        throw std::runtime_error("the server broker answered " + header);
    }
    const std::string out = call.ReadBytes(out_size);
    const std::string err = call.ReadBytes(err_size);
    // The command's errors are not returned but passed on to the test's own standard error.
    std::fwrite(err.data(), 1, err.size(), stderr);
    if (output) *output = out;
    return status;
}

}  // namespace twsupport::test
