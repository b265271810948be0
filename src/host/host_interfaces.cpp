/*
 * Keeps properties in memory by name and gives UserInterface its do-nothing defaults, so that an
 * implementation without progress or busy display need not override them.
 */
#include "twsupport/property_bag.h"
#include "twsupport/user_interface.h"

namespace twsupport {

PropertyBag::~PropertyBag() = default;

// A name never written gives nullopt, which differs from a stored empty string.
std::optional<std::string> MemoryPropertyBag::ReadProperty(const std::string& name) {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryPropertyBag::WriteProperty(const std::string& name, const std::string& value) {
    values_[name] = value;
}

UserInterface::~UserInterface() = default;
void UserInterface::SetBusy(bool) {}
void UserInterface::DoEvents() {}
void UserInterface::BeginProgress(const std::string&) {}
bool UserInterface::UpdateProgress(std::uint64_t, std::uint64_t) { return true; }
void UserInterface::EndProgress() {}

}  // namespace twsupport
