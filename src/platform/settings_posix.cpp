/*
 * Names the machine's and the user's settings files on a POSIX system and looks up environment
 * variables for the settings loader.
 */
#include <cstdlib>

#include "platform/settings_files.h"

namespace twsupport::platform {

std::vector<std::string> SettingsFiles() {
    std::vector<std::string> files = {"/etc/twsupport.conf"};
    std::string config_home;
    // A relative XDG_CONFIG_HOME is passed over, and HOME is tried instead.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        config_home = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        config_home = std::string(h) + "/.config";
    }
    // With neither variable usable, only the machine's file is read.
    if (!config_home.empty()) files.push_back(config_home + "/Tarnwell/twsupport.conf");
    return files;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

}  // namespace twsupport::platform
