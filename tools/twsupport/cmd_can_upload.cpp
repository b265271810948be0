/*
 * Answers whether a support file may be sent, by asking SupportFileGenerator::CanUpload about one
 * customer ID and e-mail address. The setup lambda of kCanUpload binds the arguments to a shared
 * Options and returns a closure that runs RunCanUpload on it after parsing. That function applies
 * the overrides to a fresh generator first, then asks, and turns the status into a message and the
 * exit status.
 */
#include <twsupport/twsupport.h>

#include <cstdio>

#include "command.h"
#include "configuration_notes.h"

namespace twsupport::cli {
namespace {

struct Options {
    std::string file;
    std::string customer_id;
    std::optional<std::string> config_url;
    std::optional<std::string> email;
};

int RunCanUpload(const Options& o);

const Command kCanUpload(
    "can-upload", "check whether a support file may be sent", [](CLI::App& app) {
        // Shared, because parsing writes through the bound references after this lambda has
        // returned; the closure below keeps the object alive.
        auto o = std::make_shared<Options>();
        Describe(app,
                 "Usage: twsupport can-upload [FILE] [--customer-id ID] [--config-url URL] "
                 "[--email ADDRESS]\n\n"
                 "Downloads a fresh support configuration and checks the customer ID and your\n"
                 "e-mail address (from the stored details, or --email for this check) against its\n"
                 "block lists. FILE is recorded as the file to send; it is not read.",
                 "--json prints {\"status\", \"allowed\", \"message\"}.\n"
                 "Exit status: 0 allowed, 14 the customer ID is blocked, 13 the e-mail address is\n"
                 "blocked, 1 no internet, 6 no support configuration; 64 for a usage error.");
        app.add_option("FILE", o->file, "the support file to send")->type_name("");
        app.add_option("--customer-id", o->customer_id, "the customer's ID")->type_name("ID");
        app.add_option("--config-url", o->config_url, "where the support configuration is served")
            ->type_name("URL");
        app.add_option("--email", o->email, "the e-mail address to check")->type_name("ADDRESS");
        AddOutputFlags(app, true);
        return [o] { return RunCanUpload(*o); };
    });

int RunCanUpload(const Options& o) {
    SupportFileGenerator c;
    c.InitNew();
    if (o.config_url) c.SetConfigFileURL(*o.config_url);
    // Tests whether the option was given, so --email with an empty value still replaces the
    // address for this check.
    if (o.email) c.SupportUserInfo()->SetEmail(*o.email);
    c.SetLastCustomerID(o.customer_id);
    const auto status = c.CanUpload(o.file);
    NoteUnverifiedConfiguration("can-upload", c.Configuration());
    std::string message;
    // A blocked ID or address is a valid answer and leaves this false, so it goes to Say; a check
    // that could not be made sets it and goes to Error.
    bool error = false;
    switch (status) {
        case sftfOK:
            message = "Uploads are allowed.";
            break;
        case sftfUIDBlocked:
            message = "The customer ID is blocked.";
            break;
        case sftfEmailAddressBlocked:
            message = "The e-mail address is blocked.";
            break;
        case sftfNoInternet:
            message = "Could not connect to the Internet";
            error = true;
            break;
        default:
            message = ConfigurationFailure(c.Configuration());
            error = true;
    }
    if (Output().json) {
        PrintJson({{"status", int{status}}, {"allowed", status == sftfOK}, {"message", message}});
    } else if (!error) {
        Say(message + "\n");
    }
    if (error) Error("can-upload", message);
    // The status value itself is the exit status, so a new enumerator would reach the shell as its
    // own number.
    return status;
}

}  // namespace
}  // namespace twsupport::cli
