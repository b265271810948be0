#include "support/private_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace twsupport::test {

PrivateHome::PrivateHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/twsupport-home-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for the test home");
    root_ = pattern;
    const std::pair<const char*, const char*> variables[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    for (const auto& [name, relative] : variables) {
        const std::string path = root_ + relative;
        std::filesystem::create_directories(path);
        setenv(name, path.c_str(), 1);
    }
}

PrivateHome::~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace twsupport::test
