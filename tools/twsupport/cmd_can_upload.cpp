#include <twsupport/twsupport.h>

#include <cstdio>

#include "command.h"

namespace twsupport::cli {
namespace {

int RunCanUpload(const Args& args);

const Command kCanUpload(
    "can-upload", "check whether a support file may be sent",
    "Usage: twsupport can-upload [FILE] [--customer-id ID] [--config-url URL] [--email ADDRESS]\n\n"
    "Downloads a fresh support configuration and checks the customer ID and your e-mail\n"
    "address (from the stored details, or --email for this check) against its block lists.\n"
    "FILE is recorded as the file to send; it is not read.\n\n"
    "Exit status: 0 allowed, 14 the customer ID is blocked, 13 the e-mail address is\n"
    "blocked, 1 no internet, 6 no support configuration; 64 for a usage error.\n",
    RunCanUpload);

int RunCanUpload(const Args& args) {
    Options opts(args, {"customer-id", "config-url", "email"}, {});
    if (!opts.ok()) return UsageError(kCanUpload, opts.error());
    if (opts.Positional().size() > 1) return UsageError(kCanUpload, "give at most one FILE");

    SupportFileGenerator c;
    c.InitNew();
    if (opts.Has("config-url")) c.SetConfigFileURL(opts.Value("config-url"));
    if (opts.Has("email")) c.SupportUserInfo()->SetEmail(opts.Value("email"));
    c.SetLastCustomerID(opts.Value("customer-id"));
    const auto status = c.CanUpload(opts.Positional().empty() ? "" : opts.Positional()[0]);
    switch (status) {
        case sftfOK: std::printf("Uploads are allowed.\n"); break;
        case sftfUIDBlocked: std::printf("The customer ID is blocked.\n"); break;
        case sftfEmailAddressBlocked: std::printf("The e-mail address is blocked.\n"); break;
        case sftfNoInternet:
            std::fprintf(stderr, "twsupport can-upload: Could not connect to the Internet\n");
            break;
        default:
            std::fprintf(stderr,
                         "twsupport can-upload: the support configuration could not be had from %s\n",
                         c.ConfigFileURL().c_str());
    }
    return status;
}

}  // namespace
}  // namespace twsupport::cli
