#include <twsupport/twsupport.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "command.h"

namespace twsupport::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// Only sets the flag; the next progress event turns it into a cancel. A second Ctrl-C
// ends the program the usual way (the handler resets itself).
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

class InterruptGuard {
public:
    InterruptGuard() {
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(SIGINT, &sa, &old_);
    }
    ~InterruptGuard() { sigaction(SIGINT, &old_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction old_ {};
};

class TransmitEvents : public SupportFileGeneratorEvents {
public:
    TransmitEvents(const SupportFileGenerator& component, bool tty, bool yes)
        : component_(component), tty_(tty), yes_(yes) {}

    bool finished = false;
    bool error_shown = false;
    SupportFileTransmitStatus error = sftfOK;

    void TransmissionStarted() override {
        std::fprintf(stderr, "Sending the support file...\n");
    }

    void TransmissionWarning(SupportFileWarning, bool& Cancel) override {
        std::fprintf(stderr, "The support file is larger than %d bytes, the size above which "
                             "the support server asks to be warned.\n",
                     component_.WarningSize());
        if (g_interrupted) {
            Cancel = true;
        } else if (!yes_ && tty_ && isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "Send it anyway? [y/N] ");
            std::string answer;
            if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" &&
                                                     answer != "yes")) {
                Cancel = true;
            }
        }
    }

    void TransmissionProgress(float Progress, bool& Cancel) override {
        if (g_interrupted) Cancel = true;
        const int percent = static_cast<int>(Progress);
        if (tty_) {
            constexpr int kWidth = 40;
            const int filled = percent * kWidth / 100;
            std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
            bar_open_ = true;
        } else if (percent != last_percent_) {
            std::fprintf(stderr, "progress %d%%\n", percent);
        }
        last_percent_ = percent;
        std::fflush(stderr);
    }

    void TransmissionFinished() override {
        EndBar();
        finished = true;
    }

    void TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) override {
        EndBar();
        std::fprintf(stderr, "twsupport transmit: %s\n", Description.c_str());
        error_shown = true;
        error = Reason;
    }

private:
    void EndBar() {
        if (bar_open_) std::fputc('\n', stderr);
        bar_open_ = false;
    }

    const SupportFileGenerator& component_;
    bool tty_;
    bool yes_;
    bool bar_open_ = false;
    int last_percent_ = -1;
};

// What a status means when no event has said it.
std::string Explain(SupportFileTransmitStatus status, const SupportFileGenerator& c) {
    switch (status) {
        case sftfNoInternet: return "Could not connect to the Internet";
        case sftfSupportCFGFileNotFound:
            return "The support configuration could not be had from " + c.ConfigFileURL();
        case sftfNoCustomerID: return "No CustomerID was specified (use --customer-id)";
        case sftfSourceFileNotFound: return "The specified support file does not exist!";
        case sftfNoEmailAddress:
            return "No email address was specified! (use --email, or store the details with "
                   "'twsupport details')";
        case sftfNoProductRef:
            return "No ProductRef specified.  Can not find an upload location without one. "
                   "(use --product)";
        default: return "the transmission ended with status " + std::to_string(status);
    }
}

int RunTransmit(const Args& args);

const Command kTransmit(
    "transmit", "send a support file to technical support",
    "Usage: twsupport transmit FILE --customer-id ID [options]\n\n"
    "Uploads the support file FILE by FTP to the upload location that the support\n"
    "configuration names for the product, then tells the support staff through the\n"
    "notification address or by e-mail. Ctrl-C cancels the upload (the partial file is\n"
    "removed from the server).\n\n"
    "  --customer-id ID     the customer's ID (required; letters and digits go into the name)\n"
    "  --product REF        the product's reference in the support configuration\n"
    "  --product-data TEXT  product data for the upload name\n"
    "  --config-url URL     where the support configuration is served\n"
    "  --support-id REF     the support case reference sent with the notification\n"
    "  --subject TEXT       the notification's subject (default: the file's, else\n"
    "                       \"New Support File\")\n"
    "  --message TEXT       the notification's message\n"
    "  --name NAME          set and store your contact name\n"
    "  --email ADDRESS      set and store your e-mail address\n"
    "  --yes                send a file above the warning size without asking\n"
    "  --background         start the transmission in the background and wait for it\n\n"
    "The upload login comes from the settings (upload_user_name, upload_password).\n"
    "Exit status: 0 when the file was sent and the staff were told, otherwise the\n"
    "transmission status: 1 no internet, 2 cannot connect, 3 cannot write the remote file,\n"
    "4 cannot read FILE, 5 cancelled, 6 no support configuration, 7 no customer ID,\n"
    "8 FILE missing, 9 no e-mail address, 11 no upload location for the product,\n"
    "12 sent but the notification e-mail failed; 64 for a usage error.\n",
    RunTransmit);

int RunTransmit(const Args& args) {
    Options opts(args,
                 {"customer-id", "product", "product-data", "config-url", "support-id", "subject",
                  "message", "name", "email"},
                 {"yes", "background"});
    if (!opts.ok()) return UsageError(kTransmit, opts.error());
    if (opts.Positional().size() != 1) return UsageError(kTransmit, "give exactly one FILE");
    if (!opts.Has("customer-id")) return UsageError(kTransmit, "--customer-id is required");
    const std::string file = opts.Positional()[0];

    SupportFileGenerator c;
    c.InitNew();
    if (opts.Has("config-url")) c.SetConfigFileURL(opts.Value("config-url"));
    c.SetConfigFileSection(opts.Value("product"));
    c.SetFilename(file);  // takes the support reference recorded in the file, if any
    if (opts.Has("support-id")) c.SetEmailSupportID(opts.Value("support-id"));
    if (opts.Has("subject")) c.SetEmailSubject(opts.Value("subject"));
    if (opts.Has("message")) c.SetEmailBody(opts.Value("message"));
    auto user = c.SupportUserInfo();
    if (opts.Has("name") || opts.Has("email")) {
        if (opts.Has("name")) user->SetContactName(opts.Value("name"));
        if (opts.Has("email")) user->SetEmail(opts.Value("email"));
        user->SaveUserDetails();
    }

    InterruptGuard guard;
    g_interrupted = 0;
    TransmitEvents events(c, isatty(STDERR_FILENO) != 0, opts.Has("yes"));
    c.SetEventSink(&events);

    const bool background = opts.Has("background");
    SupportFileTransmitStatus status = c.TransmitSupportFile(
        file, opts.Value("customer-id"), "", opts.Value("product-data"), !background);
    if (background && status == sftfOK) {
        SimpleEventLoop::ForThisThread().RunUntilIdle();
        status = events.error_shown ? events.error : sftfOK;
    }
    c.SetEventSink(nullptr);

    if (status == sftfOK) {
        std::printf("Sent %s to %s; the support staff have been told.\n", file.c_str(),
                    c.UploadLocation().c_str());
        return kExitOk;
    }
    if (status == sftfEmailNotifyFailed) {
        std::fprintf(stderr,
                     "twsupport transmit: the support file was sent to %s, but the notification "
                     "e-mail could not be sent, so the support staff have not been told.\n",
                     c.UploadLocation().c_str());
        return status;
    }
    if (!events.error_shown) std::fprintf(stderr, "twsupport transmit: %s\n", Explain(status, c).c_str());
    return status;
}

}  // namespace
}  // namespace twsupport::cli
