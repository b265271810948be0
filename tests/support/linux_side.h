#pragma once

// Windows under Wine: the Linux side of the machine, where the test servers and the tools
// of the tests (unzip, openssl, sha256sum…) run. A Windows program cannot wait for a Linux
// program it starts, so tests/servers/server_broker.py, which a ctest fixture starts,
// starts and stops them on request.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_platform.h"

namespace twsupport::test {

// The Linux path of a Windows path (of Wine's drives), even when it does not exist yet.
std::string UnixPath(const std::string& windows_path);

// A command line for sh in which every Windows path is its Linux path and the command-line
// program is run through Wine.
std::string UnixCommand(const std::string& command);

// A connection to the broker that has sent `request`; throws when there is none.
class BrokerCall {
public:
    explicit BrokerCall(const nlohmann::json& request);
    ~BrokerCall();
    BrokerCall(const BrokerCall&) = delete;
    BrokerCall& operator=(const BrokerCall&) = delete;

    // A line without its newline; throws when the connection ends first.
    std::string ReadLine();
    std::string ReadBytes(std::size_t size);
    void Send(const std::string& bytes);

private:
    Socket socket_ = kNoSocket;
    std::string buffered_;
};

}  // namespace twsupport::test
