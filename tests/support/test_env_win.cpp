#include "support/test_env.h"

#include <cstdio>
#include <cstdlib>

#include "support/linux_side.h"

namespace twsupport::test {

int RunCommand(const std::string& command, std::string* output) {
    BrokerCall call(nlohmann::json{{"run", UnixCommand(command)}});
    const std::string header = call.ReadLine();
    int status = -1;
    unsigned long out_size = 0, err_size = 0;
    if (std::sscanf(header.c_str(), "status %d %lu %lu", &status, &out_size, &err_size) != 3) {
        throw std::runtime_error("the server broker answered " + header);
    }
    const std::string out = call.ReadBytes(out_size);
    const std::string err = call.ReadBytes(err_size);
    std::fwrite(err.data(), 1, err.size(), stderr);
    if (output) *output = out;
    return status;
}

}  // namespace twsupport::test
