#include <twsupport/twsupport.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "command.h"
#include "console_output.h"
#include "details_options.h"

namespace twsupport::cli {
namespace {

// Ctrl-C sets the shared flag that the progress event turns into a cancel; a second one
// ends the program the usual way, so a stalled connection never traps the user.
void InstallTransmitInterrupt() {
    InstallInterruptHandler();
    struct sigaction sa {};
    if (sigaction(SIGINT, nullptr, &sa) == 0) {
        sa.sa_flags |= static_cast<int>(SA_RESETHAND);
        sigaction(SIGINT, &sa, nullptr);
    }
}

class TransmitEvents : public SupportFileGeneratorEvents {
public:
    TransmitEvents(const SupportFileGenerator& component, ConsoleUserInterface& ui, bool yes)
        : component_(component), ui_(ui), yes_(yes) {}

    bool error_shown = false;
    SupportFileTransmitStatus error = sftfOK;

    void TransmissionStarted() override {
        std::fprintf(stderr, "Sending the support file...\n");
    }

    // Asked on a terminal; a script (or --yes) goes on, as the limit is only advice.
    void TransmissionWarning(SupportFileWarning, bool& Cancel) override {
        const std::string note = "The support file is larger than " +
                                 std::to_string(component_.WarningSize()) +
                                 " bytes, the size above which the support server asks to be "
                                 "warned.";
        if (Interrupted()) {
            Cancel = true;
        } else if (!yes_ && ui_.Interactive()) {
            Cancel = ui_.ShowMessage(note + " Send it anyway?", "Support file",
                                     MessageIcon::Question, MessageButtons::YesNo) !=
                     MessageResult::Yes;
        } else {
            std::fprintf(stderr, "%s\n", note.c_str());
        }
    }

    void TransmissionProgress(float Progress, bool& Cancel) override {
        if (Interrupted()) Cancel = true;
        progress_.Update(Progress);
    }

    void TransmissionFinished() override { progress_.Finish(); }

    void TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) override {
        progress_.Finish();
        std::fprintf(stderr, "twsupport transmit: %s\n", ForTerminal(Description).c_str());
        error_shown = true;
        error = Reason;
    }

private:
    const SupportFileGenerator& component_;
    ConsoleUserInterface& ui_;
    bool yes_;
    ProgressOutput progress_{"Uploading"};
};

// What a status means when no event has said it.
std::string Explain(SupportFileTransmitStatus status, const SupportFileGenerator& c) {
    switch (status) {
        case sftfNoInternet: return "Could not connect to the Internet";
        case sftfSupportCFGFileNotFound:
            return "The support configuration could not be had from " + c.ConfigFileURL();
        case sftfNoCustomerID: return "no customer ID: give one with --customer-id";
        case sftfSourceFileNotFound: return "there is no support file of that name";
        case sftfNoEmailAddress:
            return "your details hold no e-mail address: give --email, or store it with "
                   "'twsupport details'";
        case sftfNoProductRef:
            return "no product reference, so no upload location can be found: give --product";
        default: return "the transmission ended with status " + std::to_string(status);
    }
}

int RunTransmit(const Args& args);

int QueueForLater(SupportFileGenerator& c, const std::string& file, const Options& opts) {
    std::string id;
    const SupportFileTransmitStatus status = c.QueueSupportFile(
        file, opts.Value("customer-id"), "", opts.Value("product-data"), &id);
    if (status != sftfOK) {
        if (status != sftfUnableToReadSourceFile) {
            std::fprintf(stderr, "twsupport transmit: %s\n", ForTerminal(Explain(status, c)).c_str());
        }
        return status;
    }
    std::printf("Kept %s in the outbox as %s; 'twsupport outbox send %s' sends it.\n",
                ForTerminal(file).c_str(), id.c_str(), id.c_str());
    return kExitOk;
}

const std::string kUsage =
    std::string("Usage: twsupport transmit FILE --customer-id ID [options]\n\n"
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
    "  --yes                send a file above the warning size without asking\n"
    "  --background         start the transmission in the background and wait for it\n"
    "  --queue              keep FILE in the outbox without sending it ('twsupport outbox')\n\n"
    "Your contact details (stored; the e-mail address is needed):\n") +
    kDetailFlagsHelp +
    "\nThe upload login comes from the settings (upload_user_name, upload_password); with\n"
    "outbox_keep_failed=on a transmission that fails for a passing reason is kept in the\n"
    "outbox for 'twsupport outbox send'.\n"
    "Exit status: 0 when the file was sent and the staff were told, otherwise the\n"
    "transmission status: 1 no internet, 2 cannot connect, 3 cannot write the remote file,\n"
    "4 cannot read FILE, 5 cancelled, 6 no support configuration, 7 no customer ID,\n"
    "8 FILE missing, 9 no e-mail address, 11 no upload location for the product,\n"
    "12 sent but the notification e-mail failed; 64 for a usage error; 74 the contact\n"
    "details given could not be stored. With --background\n"
    "a failed notification cannot be told apart from success (0).\n";

const Command kTransmit("transmit", "send a support file to technical support", kUsage.c_str(),
                        RunTransmit);

int RunTransmit(const Args& args) {
    std::vector<std::string> with_values = kDetailFlags;
    for (const char* f : {"customer-id", "product", "product-data", "config-url", "support-id",
                          "subject", "message"}) {
        with_values.emplace_back(f);
    }
    Options opts(args, with_values, {"yes", "background", "queue"});
    if (!opts.ok()) return UsageError(kTransmit, opts.error());
    if (opts.Positional().size() != 1) return UsageError(kTransmit, "give exactly one FILE");
    if (!opts.Has("customer-id")) return UsageError(kTransmit, "--customer-id is required");
    const std::string file = opts.Positional()[0];

    ConsoleUserInterface ui;
    SimpleEventLoop loop;
    SupportFileGenerator c({&ui, &loop});
    c.InitNew();
    if (opts.Has("config-url")) c.SetConfigFileURL(opts.Value("config-url"));
    c.SetConfigFileSection(opts.Value("product"));
    c.SetFilename(file);  // takes the support reference recorded in the file, if any
    if (opts.Has("support-id")) c.SetEmailSupportID(opts.Value("support-id"));
    if (opts.Has("subject")) c.SetEmailSubject(opts.Value("subject"));
    if (opts.Has("message")) c.SetEmailBody(opts.Value("message"));
    auto user = c.SupportUserInfo();
    if (ApplyDetailFlags(opts, *user) && !StoreDetails("transmit", *user)) return kExitNotStored;

    if (opts.Has("queue")) return QueueForLater(c, file, opts);
    const std::size_t kept_before = c.OutboxItems().size();

    InstallTransmitInterrupt();
    TransmitEvents events(c, ui, opts.Has("yes"));
    c.SetEventSink(&events);

    const bool background = opts.Has("background");
    SupportFileTransmitStatus status = c.TransmitSupportFile(
        file, opts.Value("customer-id"), "", opts.Value("product-data"), !background);
    if (background && status == sftfOK) {
        loop.RunUntilIdle();
        status = events.error_shown ? events.error : sftfOK;
    }
    c.SetEventSink(nullptr);

    if (status == sftfOK && background) {
        // A background run reports no status: a failed notification looks like success.
        std::printf("Sent %s to %s (in the background: whether the support staff were told "
                    "is not reported).\n",
                    file.c_str(), ForTerminal(c.UploadLocation()).c_str());
        return kExitOk;
    }
    if (status == sftfOK) {
        std::printf("Sent %s to %s; the support staff have been told.\n", file.c_str(),
                    ForTerminal(c.UploadLocation()).c_str());
        return kExitOk;
    }
    if (status == sftfEmailNotifyFailed) {
        std::fprintf(stderr,
                     "twsupport transmit: the support file was sent to %s, but the notification "
                     "e-mail could not be sent, so the support staff have not been told.\n",
                     ForTerminal(c.UploadLocation()).c_str());
        return status;
    }
    if (!events.error_shown) std::fprintf(stderr, "twsupport transmit: %s\n", ForTerminal(Explain(status, c)).c_str());
    if (c.OutboxItems().size() > kept_before) {
        std::fprintf(stderr, "twsupport transmit: the support file was kept in the outbox; "
                             "'twsupport outbox send' tries again.\n");
    }
    return status;
}

}  // namespace
}  // namespace twsupport::cli
