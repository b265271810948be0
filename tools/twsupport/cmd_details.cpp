/*
 * Sets, edits and shows the stored contact details, and holds the option helpers that the generate
 * verb uses too. A run checks the options, loads the stored details, lays the given options over
 * them and stores the result before any form is opened. RunDetails then prints what is held, as
 * text or JSON, and warns on stderr when it is not enough for a support file. CheckDetailOptions
 * must come before ApplyDetailOptions, which makes no check of its own.
 */
#include <twsupport/twsupport.h>

#include <cstdio>
#include <string>

#include "command.h"
#include "console_output.h"
#include "details_options.h"

namespace twsupport::cli {

void AddDetailOptions(CLI::App& app, DetailOptions& o, const std::string& group) {
    app.add_option("--name", o.name, "your name")->type_name("NAME")->group(group);
    app.add_option("--company", o.company, "your company")->type_name("COMPANY")->group(group);
    app.add_option("--address", o.address, "your postal address (\\n starts a new line)")
        ->type_name("ADDRESS")
        ->group(group);
    app.add_option("--email", o.email, "your e-mail address")->type_name("ADDRESS")->group(group);
    app.add_option("--telephone", o.telephone, "your telephone number")
        ->type_name("NUMBER")
        ->group(group);
}

bool CheckDetailOptions(const DetailOptions& o, std::string& reason) {
    // An empty address passes, because an empty value is how a stored field is removed.
    if (o.email && !o.email->empty() && !IsValidEmailAddress(*o.email)) {
        reason = "'" + *o.email + "' is not a valid email address";
        return false;
    }
    return true;
}

// The error is printed under the command name in verb; on false the caller picks the exit status.
bool StoreDetails(const char* verb, const CSupportUserInfo& user) {
    std::string why;
    if (user.SaveUserDetails(kDefaultDetailsKey, &why)) return true;
    Error(verb, "your details could not be stored: " + why);
    return false;
}

// Copies each option that was given into user and leaves the other fields alone. The result tells
// whether an option was given, not whether a value changed, so an empty value or one equal to the
// stored one still counts. Nothing is stored here; callers follow with StoreDetails.
bool ApplyDetailOptions(const DetailOptions& o, CSupportUserInfo& user) {
    bool any = false;
    const auto take = [&](const std::optional<std::string>& given,
                          void (CSupportUserInfo::*set)(std::string), bool address) {
        if (!given) return;
        std::string value = *given;
        if (address) {
            std::string out;
            for (std::size_t i = 0; i < value.size(); ++i) {
                // A backslash and an n, typed as two characters, become CR LF: 12 High St\nLeeds
                // turns into two lines. The bound on i + 1 keeps a backslash at the very end as it
                // is, and the extra ++i skips the n.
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
    take(o.name, &CSupportUserInfo::SetContactName, false);
    take(o.company, &CSupportUserInfo::SetCompany, false);
    take(o.address, &CSupportUserInfo::SetAddress, true);
    take(o.email, &CSupportUserInfo::SetEmail, false);
    take(o.telephone, &CSupportUserInfo::SetTelephone, false);
    return any;
}

namespace {

struct Options {
    DetailOptions details;
    bool edit = false;
    bool need_email = false;
};

int RunDetails(const Options& options);

const Command kDetails("details", "show, set or edit your contact details", [](CLI::App& app) {
    auto o = std::make_shared<Options>();
    Describe(app,
             "Usage: twsupport details [--edit [--need-email]] [OPTIONS]\n\n"
             "Shows the contact details that support files carry. The options set and store\n"
             "them; --edit opens the personal details form on the terminal (--need-email makes\n"
             "the e-mail address required). An empty value removes a stored field.",
             "--json prints {\"name\", \"company\", \"address\", \"email\", \"telephone\",\n"
             "\"sufficient\"}. Exit status: 0 shown; 1 --edit cancelled or without a terminal;\n"
             "64 bad usage (an invalid --email among it); 74 the store could not keep the\n"
             "details (they stay as they were).");
    AddDetailOptions(app, o->details, "Contact details (set and stored)");
    app.add_flag("--edit", o->edit, "fill in the form on the terminal");
    app.add_flag("--need-email", o->need_email, "with --edit: the e-mail address is required")
        ->needs("--edit");
    AddOutputFlags(app, true);
    return [o] { return RunDetails(*o); };
});

int RunDetails(const Options& options) {
    if (std::string reason; !CheckDetailOptions(options.details, reason)) {
        return UsageError("details", reason);
    }
    // Declared before user, which is given a pointer to it, so that it is destroyed later than
    // user.
    ConsoleUserInterface ui;
    CSupportUserInfo user(&ui);
    // Loaded before the options are applied; otherwise storing a single --name would save the
    // other fields without their stored values.
    user.LoadUserDetails();
    const bool set = ApplyDetailOptions(options.details, user);
    if (set && !StoreDetails("details", user)) return kExitNotStored;
    if (options.edit) {
        // Checked after the store, so options given with --edit are kept even when there is no
        // terminal and the status is 1.
        if (!ui.Interactive()) {
            Error("details", "--edit needs a terminal");
            return 1;
        }
        if (!user.ShowEditDialog(options.need_email)) {
            Print(stderr, set ? "Cancelled; the details given as options were stored.\n"
                                     : "Cancelled; nothing was changed.\n");
            return 1;
        }
        // Reads the details back, so that the output shows what the store holds after the form.
        user.LoadUserDetails();
    }
    if (Output().json) {
        PrintJson({{"name", user.ContactName()},
                   {"company", user.Company()},
                   {"address", user.Address()},
                   {"email", user.Email()},
                   {"telephone", user.Telephone()},
                   {"sufficient", user.InfoSufficient()}});
    } else {
        Say(user.FullSimpleInformation());
    }
    // Goes to stderr, also with --json, and leaves the status at 0.
    if (!user.InfoSufficient() && !Output().quiet) {
        Print(stderr,
                     "These details are not enough for a support file: give your name or "
                     "company, and an e-mail or postal address.\n");
    }
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
