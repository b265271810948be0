#include "support/test_servers.h"

#include <cstdlib>
#include <stdexcept>

#include "support/linux_side.h"

namespace twsupport::test {
namespace {

bool IsWindowsPath(const std::string& s) {
    return s.size() > 2 && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

}  // namespace

// The broker runs the server for as long as the connection stays open.
ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& args) {
    nlohmann::json unix_args = nlohmann::json::array();
    for (const auto& a : args) unix_args.push_back(IsWindowsPath(a) ? UnixPath(a) : a);
    broker_ = std::make_shared<BrokerCall>(nlohmann::json{{"start", script}, {"args", unix_args}});
    const std::string answer = broker_->ReadLine();
    if (answer.rfind("ready ", 0) == 0) port_ = std::atoi(answer.c_str() + 6);
    if (port_ <= 0) throw std::runtime_error(script + ": " + answer);
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Stop() {
    if (!broker_) return;
    // Waits until the server has gone, so that its logs are complete.
    try {
        broker_->Send("stop\n");
        broker_->ReadLine();
    } catch (const std::exception&) {
    }
    broker_.reset();
}

}  // namespace twsupport::test
