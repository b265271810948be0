/*
 * Words the side results of a transmission for the user: WarnOfTheWay reports an upload without
 * TLS or a failed notification address as errors, and HowTold phrases the success line from the
 * same report.
 */
#include "transmission_report.h"

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {

void WarnOfTheWay(const std::string& verb, const TransmissionReport& report) {
    if (report.UploadWithoutTls) {
        Error(verb, "the upload server refused AUTH TLS, so the upload login and the support "
                    "file went without TLS (upload_tls=try)");
    }
    if (!report.NotifyAddressError.empty()) {
        Error(verb, "the notification address could not be called: " +
                        ForTerminal(report.NotifyAddressError));
    }
}

std::string HowTold(const TransmissionReport& report) {
    // MailWithTls counts only when NotifyAddressError is filled, which is taken to mean that
    // e-mail reached the staff instead.
    if (report.NotifyAddressError.empty()) return "the support staff have been told.";
    return std::string("the support staff were told by e-mail instead of the notification "
                       "address (") +
           (report.MailWithTls ? "with TLS" : "without TLS") + ").";
}

}  // namespace twsupport::cli
