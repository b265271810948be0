#pragma once

// The contact-detail flags that `generate` and `details` share.

#include <string>
#include <vector>

#include <twsupport/support_user_info.h>

#include "command.h"

namespace twsupport::cli {

inline const std::vector<std::string> kDetailFlags = {"name", "company", "address", "email",
                                                      "telephone"};

// False, with the reason, when a flag holds a value that must not be stored: an e-mail
// address that the component would refuse (an empty one removes the stored address).
bool CheckDetailFlags(const Options& options, std::string& reason);

// Sets the fields named by flags; an address takes "\n" for a line break. True when any
// flag was given.
bool ApplyDetailFlags(const Options& options, CSupportUserInfo& user);

// Stores the record; when the store refuses, says why on standard error ("twsupport
// <verb>: ...") and returns false.
bool StoreDetails(const char* verb, const CSupportUserInfo& user);

inline constexpr const char* kDetailFlagsHelp =
    "  --name NAME          your name\n"
    "  --company COMPANY    your company\n"
    "  --address ADDRESS    your postal address (\\n starts a new line)\n"
    "  --email ADDRESS      your e-mail address\n"
    "  --telephone NUMBER   your telephone number\n";

}  // namespace twsupport::cli
