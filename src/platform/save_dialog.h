#pragma once

#include <cstdint>
#include <string>

namespace twsupport {
class UserInterface;
}

namespace twsupport::platform {

// The save-file dialog through the host's user interface. `Filter` is a list of
// description and pattern texts, each followed by a character 0. Returns the chosen full
// path (with DefaultExtension added to a name typed without one) and sets FileTitle to its
// name part; "" and "" when the user cancels.
std::string ShowSaveDialog(UserInterface& ui, std::string& FileTitle,
                           const std::string& InitialFolder, const std::string& Filter,
                           std::int32_t Flags, const std::string& InitialFileName,
                           const std::string& DefaultExtension, const std::string& Title);

// The 1-based filter pair that holds the first text up to which "." + DefaultExtension
// occurs in the filter.
int PreselectedFilterPair(const std::string& Filter, const std::string& DefaultExtension);

}  // namespace twsupport::platform
