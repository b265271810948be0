#include "twsupport/support_user_info.h"

#include <vector>

#include "text/line_grammar.h"
#include "text/text_functions.h"
#include "twsupport/error.h"
#include "twsupport/registry.h"

namespace twsupport {
namespace {

struct Field {
    const char* key;
    const char* label;
    const char* value_name;
    bool encoded;
};

// In the order of the text forms and of the store.
const Field kFields[] = {
    {"[Contact Name]=", "Contact Name: ", "Fullname", false},
    {"[Company]=", "Company: ", "Company", false},
    {"[Address]=", "Address: ", "Address", true},
    {"[email]=", "email: ", "Email", false},
    {"[Telephone]=", "Telephone: ", "Telephone", false},
};

}  // namespace

CSupportUserInfo::CSupportUserInfo(UserInterface* ui) : ui_(ui) {}

bool CSupportUserInfo::InfoSufficient(bool bNeedEmail) const {
    return (!contact_name_.empty() || !company_.empty()) && (!address_.empty() || !email_.empty()) &&
           (!bNeedEmail || !email_.empty());
}

std::string CSupportUserInfo::FullInformation() const {
    const std::string* values[] = {&contact_name_, &company_, &address_, &email_, &telephone_};
    std::string out;
    for (std::size_t i = 0; i < 5; ++i) {
        out += kFields[i].key;
        out += kFields[i].encoded ? text::EncodeControlChars(*values[i]) : *values[i];
        out += "\r\n";
    }
    return out;
}

std::string CSupportUserInfo::FullSimpleInformation() const {
    const std::string* values[] = {&contact_name_, &company_, &address_, &email_, &telephone_};
    std::string out;
    for (std::size_t i = 0; i < 5; ++i) {
        out += kFields[i].label;
        out += kFields[i].encoded ? text::EncodeControlChars(*values[i]) : *values[i];
        out += "\r\n";
    }
    return out;
}

void CSupportUserInfo::SetFromFullInformation(const std::string& FullInfo) {
    std::string* values[] = {&contact_name_, &company_, &address_, &email_, &telephone_};
    text::ForEachKeyValueLine(FullInfo, [&](const text::KeyValueLine& line) {
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string key(kFields[i].key, std::char_traits<char>::length(kFields[i].key) - 1);
            if (text::EqualsNoCase(line.key, key)) {
                *values[i] = kFields[i].encoded ? text::DecodeControlChars(line.value) : line.value;
                return;
            }
        }
    });
}

bool CSupportUserInfo::SaveUserDetails(const std::string& RegKey, std::string* why) const {
    const std::string* values[] = {&contact_name_, &company_, &address_, &email_, &telephone_};
    // The values that make a record sufficient first, the e-mail address before all: a store
    // without transactions makes them the first to go and the last to come back (registry.h),
    // so that a save torn part way leaves a record that asks for the details again.
    constexpr std::size_t kOrder[] = {3, 2, 0, 1, 4};
    std::vector<RegStringChange> changes;
    for (const std::size_t i : kOrder) {
        RegStringChange change{kFields[i].value_name, std::nullopt};
        if (!values[i]->empty()) change.value = *values[i];
        changes.push_back(std::move(change));
    }
    // A record is never left half old, half new.
    std::string reason;
    if (WriteRegStrings(HKEY_LOCAL_MACHINE_VALUE, RegKey, changes, &reason)) return true;
    if (why) *why = reason;
    if (raise_errors_) {
        throw SupportFileException(kErrDetailsNotStored, "CSupportUserInfo.SaveUserDetails",
                                   "Your details could not be stored: " + reason);
    }
    return false;
}

void CSupportUserInfo::LoadUserDetails(const std::string& RegKey) {
    std::string* values[] = {&contact_name_, &company_, &address_, &email_, &telephone_};
    for (std::size_t i = 0; i < 5; ++i) {
        *values[i] = ReadRegString(HKEY_LOCAL_MACHINE_VALUE, RegKey, kFields[i].value_name, "");
    }
}

}  // namespace twsupport
