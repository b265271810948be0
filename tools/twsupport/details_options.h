#pragma once

// The contact-detail options that `generate`, `transmit` and `details` share.

#include <twsupport/support_user_info.h>

#include <optional>
#include <string>

#include "command.h"

namespace twsupport::cli {

struct DetailOptions {
    std::optional<std::string> name, company, address, email, telephone;
};

// Declares --name, --company, --address, --email and --telephone in a group of their own.
void AddDetailOptions(CLI::App& app, DetailOptions& options, const std::string& group);

// False, with the reason, when an option holds a value that must not be stored: an e-mail
// address that the component would refuse (an empty one removes the stored address).
bool CheckDetailOptions(const DetailOptions& options, std::string& reason);

// Sets the fields that were given; an address takes "\n" for a line break. True when any
// was given.
bool ApplyDetailOptions(const DetailOptions& options, CSupportUserInfo& user);

// Stores the record; when the store refuses, says why on standard error ("twsupport
// <verb>: ...") and returns false.
bool StoreDetails(const char* verb, const CSupportUserInfo& user);

}  // namespace twsupport::cli
