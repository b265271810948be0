#pragma once

// Where the settings files are: each system keeps them in its own places.

#include <optional>
#include <string>
#include <vector>

namespace twsupport::platform {

// The settings files in the order they are read, the values of a later one over those of
// an earlier one: the machine's, then the user's. Runs while the settings are being loaded,
// so it reads no setting.
std::vector<std::string> SettingsFiles();
// The environment variable `name` in UTF-8 (Windows keeps it in UTF-16), when it is set.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace twsupport::platform
