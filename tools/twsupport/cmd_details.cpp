#include <cstdio>
#include <string>

#include <twsupport/twsupport.h>

#include "command.h"
#include "details_options.h"

namespace twsupport::cli {

bool CheckDetailFlags(const Options& options, std::string& reason) {
    const std::string email = options.Value("email");
    if (!email.empty() && !IsValidEmailAddress(email)) {
        reason = "'" + email + "' is not a valid email address";
        return false;
    }
    return true;
}

bool ApplyDetailFlags(const Options& options, CSupportUserInfo& user) {
    bool any = false;
    const auto take = [&](const char* flag, void (CSupportUserInfo::*set)(std::string)) {
        if (!options.Has(flag)) return;
        std::string value = options.Value(flag);
        if (std::string(flag) == "address") {
            std::string out;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
                    out += "\r\n";
                    ++i;
                } else {
                    out += value[i];
                }
            }
            value = out;
        }
        (user.*set)(value);
        any = true;
    };
    take("name", &CSupportUserInfo::SetContactName);
    take("company", &CSupportUserInfo::SetCompany);
    take("address", &CSupportUserInfo::SetAddress);
    take("email", &CSupportUserInfo::SetEmail);
    take("telephone", &CSupportUserInfo::SetTelephone);
    return any;
}

bool StoreDetails(const char* verb, const CSupportUserInfo& user) {
    std::string why;
    if (user.SaveUserDetails(kDefaultDetailsKey, &why)) return true;
    std::fprintf(stderr, "twsupport %s: your details could not be stored: %s\n", verb,
                 why.c_str());
    return false;
}

namespace {

int RunDetails(const Args& args);

const std::string kUsage = std::string(
    "Usage: twsupport details [--edit [--need-email]] [OPTIONS]\n\n"
    "Shows the contact details that support files carry. The options set and store them;\n"
    "--edit opens the personal details form on the terminal (--need-email makes the\n"
    "e-mail address required). An empty value removes a stored field. Exit status 74 when\n"
    "the store cannot keep the details (they stay as they were).\n\n") +
    kDetailFlagsHelp;

const Command kDetails("details", "show, set or edit your contact details", kUsage.c_str(),
                       RunDetails);

int RunDetails(const Args& args) {
    std::vector<std::string> with_values = kDetailFlags;
    Options options(args, with_values, {"edit", "need-email"});
    if (!options.ok()) return UsageError(kDetails, options.error());
    if (!options.Positional().empty()) {
        return UsageError(kDetails, "unexpected argument '" + options.Positional().front() + "'");
    }
    if (std::string reason; !CheckDetailFlags(options, reason)) {
        return UsageError(kDetails, reason);
    }
    ConsoleUserInterface ui;
    CSupportUserInfo user(&ui);
    user.LoadUserDetails();
    const bool set = ApplyDetailFlags(options, user);
    if (set && !StoreDetails("details", user)) return kExitNotStored;
    if (options.Has("edit")) {
        if (!ui.Interactive()) {
            std::fprintf(stderr, "twsupport details: --edit needs a terminal\n");
            return 1;
        }
        if (!user.ShowEditDialog(options.Has("need-email"))) {
            std::fprintf(stderr, set ? "Cancelled; the details given as options were stored.\n"
                                     : "Cancelled; nothing was changed.\n");
            return 1;
        }
        user.LoadUserDetails();
    }
    std::printf("%s", user.FullSimpleInformation().c_str());
    if (!user.InfoSufficient()) {
        std::fprintf(stderr,
                     "These details are not enough for a support file: give your name or "
                     "company, and an e-mail or postal address.\n");
    }
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
