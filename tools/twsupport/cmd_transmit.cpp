/*
 * Sends a support file to technical support, or puts it in the outbox with --queue. The command
 * line fills Options, and RunTransmit configures a SupportFileGenerator from them, stores contact
 * details, and checks the file, the block lists, the product and the size before it uploads.
 * During the upload the component calls TransmitEvents, which shows progress, passes on
 * cancellation and remembers a reported error. RunTransmit reads that memory afterwards to choose
 * the status and to avoid printing the same failure twice.
 */
#include <twsupport/twsupport.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "configuration_notes.h"
#include "console_output.h"
#include "details_options.h"
#include "shown_file.h"
#include "transmission_report.h"

namespace twsupport::cli {
namespace {

// Connects the component's callbacks with the console. It keeps references to the component and
// the user interface, so both must outlive it.
class TransmitEvents : public SupportFileGeneratorEvents {
public:
    TransmitEvents(const SupportFileGenerator& component, ConsoleUserInterface& ui, bool yes)
        : component_(component), ui_(ui), yes_(yes) {}

    // Set together with the two fields below, and only by TransmissionError. It tells RunTransmit
    // that the user has already seen the message.
    bool error_shown = false;
    // Supplies the final status of a background run, whose start returns before the outcome is
    // known.
    SupportFileTransmitStatus error = sftfOK;
    // Kept as received for the JSON report; only the printed copy goes through ForTerminal.
    std::string error_text;

    void TransmissionStarted() override {
        if (!Output().quiet && !Output().json)
            PrintConsoleText(stderr, "Sending the support file...\n");
    }

    // Asked on a terminal; a script (or --yes) goes on, as the limit is only advice.
    void TransmissionWarning(SupportFileWarning, bool& Cancel) override {
        const std::string note = "The support file is larger than " +
                                 std::to_string(component_.WarningSize()) +
                                 " bytes, the size above which the support server asks to be "
                                 "warned.";
        // The order counts: a pending Ctrl-C cancels without a question, then a terminal user is
        // asked unless --yes was given, and otherwise the upload goes on with a note.
        if (Interrupted()) {
            Cancel = true;
        } else if (!yes_ && ui_.Interactive()) {
            // Any answer other than Yes cancels.
            Cancel =
                ui_.ShowMessage(note + " Send it anyway?", "Support file", MessageIcon::Question,
                                MessageButtons::YesNo) != MessageResult::Yes;
        } else if (!Output().quiet) {
            PrintConsoleText(stderr, "%s %s\n", note.c_str(),
                         yes_ ? "Sent without asking, as --yes says." : "Sent, as nobody can be asked.");
        }
    }

    // Cancel is only ever raised here, never reset. The interrupt is looked at before Quiet(), so
    // Ctrl-C also works with --quiet and --json.
    void TransmissionProgress(float Progress, bool& Cancel) override {
        if (Interrupted()) Cancel = true;
        if (Quiet()) return;
        progress_.Update(Progress);
    }

    void TransmissionFinished() override {
        if (!Quiet()) progress_.Finish();
    }

    void TransmissionError(SupportFileTransmitStatus Reason,
                           const std::string& Description) override {
        // Progress is closed before the error is printed, so that the two do not run into each
        // other on the terminal.
        if (!Quiet()) progress_.Finish();
        Error("transmit", ForTerminal(Description));
        error_shown = true;
        error_text = Description;
        error = Reason;
    }

private:
    // JSON output counts as quiet for progress.
    static bool Quiet() { return Output().quiet || Output().json; }
    const SupportFileGenerator& component_;
    ConsoleUserInterface& ui_;
    bool yes_;
    ProgressOutput progress_{"Uploading"};
};

// What a status means when no event has said it.
std::string Explain(SupportFileTransmitStatus status, const SupportFileGenerator& c) {
    switch (status) {
        case sftfNoInternet:
            return "Could not connect to the Internet";
        case sftfSupportCFGFileNotFound: {
            // The reason may be empty, in which case the message names only the address.
            const std::string& why = c.Configuration().DownloadFailure();
            return "The support configuration could not be had from " + c.ConfigFileURL() +
                   (why.empty() ? "" : ": " + why);
        }
        case sftfNoCustomerID:
            return "no customer ID: give one with --customer-id";
        case sftfSourceFileNotFound:
            return "there is no support file of that name";
        case sftfNoEmailAddress:
            return "your details hold no e-mail address: give --email, or store it with "
                   "'twsupport details'";
        case sftfNoProductRef:
            return "no product reference, so no upload location can be found: give --product";
        default:
            // Falls back to the number, so a status without a text of its own can still be
            // reported.
            return "the transmission ended with status " + std::to_string(status);
    }
}

struct Options {
    std::string file;
    std::string customer_id;
    std::string product;
    std::string product_data;
    // Unset and empty differ: an option that was not given leaves the component's value alone,
    // while an empty --subject sets an empty one.
    std::optional<std::string> config_url, support_id, subject, message;
    DetailOptions details;
    bool yes = false;
    bool background = false;
    bool queue = false;
};

int RunTransmit(const Options& o);

// Lies above the transmission statuses, which the help lists as 0 to 14, so a script can tell them
// apart.
constexpr int kExitNotASupportFile = 65;

// The products that the configuration names an upload location for, as their references
// are written there.
std::vector<std::string> KnownProducts(const cSupportConfiguration& configuration) {
    // Must stay in lower case, because the comparison below lowers only the character from the
    // configuration.
    static constexpr std::string_view kKey = "supportfile.location.";
    std::vector<std::string> products;
    const std::string& text = configuration.ConfigurationText();
    for (std::size_t start = 0; start < text.size();) {
        // Either character ends a line. A CR LF pair produces an empty line in between, which has
        // no '=' and is skipped.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const auto equals = line.find('=');
        // Requires at least one character of reference between the prefix and the '='. It also
        // guarantees that the line is long enough for std::equal, which reads as many characters
        // as the prefix has.
        if (equals != std::string_view::npos && equals > kKey.size() &&
            std::equal(kKey.begin(), kKey.end(), line.begin(), [](char a, char b) {
                // The cast is needed because tolower is undefined for a negative char.
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            // The prefix has 21 characters, so in "SupportFile.Location.ABC=/in" the '=' is at 24
            // and the three characters from 21, "ABC", are taken with their case unchanged.
            products.emplace_back(line.substr(kKey.size(), equals - kKey.size()));
        }
        start = end + 1;
    }
    return products;
}

// The subject written into the file's own information text; "" when it has none.
std::string SubjectOfFile(const std::string& file) {
    const auto text = SupportFileInformationText(file);
    return text ? ReadInfoText(*text).subject : "";
}

// Puts the file in the outbox without uploading it. On failure why receives the text for the
// caller's JSON; id is filled in by the component.
int QueueForLater(SupportFileGenerator& c, const Options& o, std::string& why, std::string& id) {
    const SupportFileTransmitStatus status =
        c.QueueSupportFile(o.file, o.customer_id, "", o.product_data, &id);
    if (status != sftfOK) {
        why = Explain(status, c);
        if (status != sftfUnableToReadSourceFile) Error("transmit", ForTerminal(why));
        return status;
    }
    Say("Kept " + ForTerminal(o.file) + " in the outbox as " + id + "; 'twsupport outbox send " + id +
        "' sends it.\n");
    return kExitOk;
}

const Command kTransmit("transmit", "send a support file to technical support", [](CLI::App& app) {
    // Owned jointly with the returned action, because parsing fills the fields after this lambda
    // has returned.
    auto o = std::make_shared<Options>();
    Describe(app,
             "Usage: twsupport transmit FILE --customer-id ID [options]\n\n"
             "Checks the customer ID and your e-mail address against the support\n"
             "configuration's block lists, then uploads the support file FILE by FTP to the\n"
             "upload location that the configuration names for the product, and tells the\n"
             "support staff through the notification address or by e-mail. Ctrl-C cancels the\n"
             "upload (the partial file is removed from the server). The upload login comes\n"
             "from the settings (upload_user_name, upload_password) and goes only to a host\n"
             "of upload_login_hosts, or, when that is empty, to the server of a configuration\n"
             "fetched over verified HTTPS (a note says when it came without TLS); with\n"
             "outbox_keep_failed=on a transmission that fails for a passing reason is kept in\n"
             "the outbox for 'twsupport outbox send'.",
             "--json prints {\"status\", \"file\", \"location\", \"told\", \"error\",\n"
             "\"upload_without_tls\", \"notify_address_error\", \"told_by_mail\", \"mail_with_tls\"};\n"
             "with --queue {\"status\", \"file\", \"queued\", \"outbox_id\", \"error\"}.\n"
             "Exit status: 0 when the file was sent and the staff were told, otherwise the\n"
             "transmission status: 1 no internet, 2 cannot connect, 3 cannot write the remote\n"
             "file, 4 cannot read FILE, 5 cancelled, 6 no support configuration, 7 no customer\n"
             "ID, 8 FILE missing, 9 no e-mail address, 10 FILE larger than the configuration's\n"
             "maximum size, 11 no upload location for the product (one the configuration does\n"
             "not know among them), 12 sent but the notification e-mail failed, 13 the e-mail\n"
             "address is blocked, 14 the customer ID is blocked; 64 for a usage error; 65 FILE\n"
             "is not a support file; 74 the contact details given could not be stored; 130\n"
             "cancelled by Ctrl-C. With --background a failed notification cannot be told\n"
             "apart from success (0).");
    // As a required option, a missing FILE is refused by the parser before RunTransmit is called;
    // the same goes for --customer-id.
    app.add_option("FILE", o->file, "the support file")->type_name("")->required();
    app.add_option("--customer-id", o->customer_id,
                   "the customer's ID (letters and digits go into the name)")
        ->type_name("ID")
        ->required();
    app.add_option("--product", o->product, "the product's reference in the configuration")
        ->type_name("REF");
    app.add_option("--product-data", o->product_data, "product data for the upload name")
        ->type_name("TEXT");
    app.add_option("--config-url", o->config_url, "where the support configuration is served")
        ->type_name("URL");
    app.add_option("--support-id", o->support_id,
                   "the support case reference sent with the notification")
        ->type_name("REF");
    app.add_option("--subject", o->subject,
                   "the notification's subject, after the support reference (default: the\n"
                   "subject written in FILE, else \"New Support File\")")
        ->type_name("TEXT");
    app.add_option("--message", o->message, "the notification's message")->type_name("TEXT");
    app.add_flag("-y,--yes", o->yes, "send a file above the warning size without asking");
    app.add_flag("--queue", o->queue, "keep FILE in the outbox without sending it ('twsupport outbox')");
    app.add_flag("--background", o->background,
                 "start the transmission in the background and wait for it");
    AddDetailOptions(app, o->details,
                     "Your contact details (stored; the e-mail address is needed)");
    // Bound directly to the shared output settings and not to Options, which is why RunTransmit
    // looks for it there.
    app.add_flag("-v,--verbose", Output().verbose,
                 "show the conversation with the servers, as curl -v does (never a password)");
    AddOutputFlags(app, true);
    return [o] { return RunTransmit(*o); };
});

// The order of steps matters: the file is read before the options that override it, contact
// details are stored before the checks that use them, and every refusal comes before the upload.
int RunTransmit(const Options& o) {
    if (Output().verbose && !Output().json) {
        // Lines go through ForTerminal and a "%s" format, so a percent sign in the conversation is
        // not taken for a conversion.
        SetConversationTrace([](const std::string& line) { PrintConsoleText(stderr, "%s\n", ForTerminal(line).c_str()); });
    }
    CliUserInterface ui;
    SimpleEventLoop loop;
    // Declared after the user interface and the loop whose addresses it receives, so it is
    // destroyed before them.
    SupportFileGenerator c({&ui, &loop});
    c.InitNew();
    if (o.config_url) c.SetConfigFileURL(*o.config_url);
    c.SetConfigFileSection(o.product);
    // Remembered before the file is named. If the component's subject is still the same
    // afterwards, the file supplied none and the one in its information text may be used.
    const std::string placed_subject = c.EmailSubject();
    c.SetFilename(o.file);  // takes the support reference recorded in the file, if any
    // Comes after SetFilename so that the reference given on the command line wins over the one in
    // the file.
    if (o.support_id) c.SetEmailSupportID(*o.support_id);
    // The component reads no subject back from the file's "[Subject]" line; the CLI does,
    // unless the file carried one that the component read.
    if (o.subject) {
        c.SetEmailSubject(*o.subject);
    } else if (const std::string own = SubjectOfFile(o.file);
               !own.empty() && c.EmailSubject() == placed_subject) {
        c.SetEmailSubject(own);
    }
    if (o.message) c.SetEmailBody(*o.message);
    auto user = c.SupportUserInfo();
    // All details are checked before any is applied, so one bad value does not leave the others
    // stored.
    if (std::string reason; !CheckDetailOptions(o.details, reason)) return UsageError("transmit", reason);
    // StoreDetails runs only when ApplyDetailOptions returns true. If storing fails, the run ends
    // here with nothing sent.
    if (ApplyDetailOptions(o.details, *user) && !StoreDetails("transmit", *user)) return kExitNotStored;
    // Prints the JSON report when asked for and hands the status back, so that an exit can be
    // written as "return finish(...)". Location and report are read from the component at the time
    // of the call, which is why it captures by reference.
    const auto finish = [&](int status, const std::string& error, bool told) {
        if (Output().json) {
            const TransmissionReport report = c.LastTransmission();
            PrintJson({{"status", status},
                       {"file", o.file},
                       {"location", c.UploadLocation()},
                       {"told", told},
                       {"error", error},
                       {"upload_without_tls", report.UploadWithoutTls},
                       {"notify_address_error", report.NotifyAddressError},
                       {"told_by_mail", report.ToldByMail},
                       {"mail_with_tls", report.MailWithTls}});
        }
        return status;
    };

    // A careful host sends support files only; a missing file is the transmission's to report.
    if (std::error_code ec; std::filesystem::exists(PathOf(o.file), ec) && !c.VerifySupportFile(o.file)) {
        // A folder passes the exists test but is no support file either, so it gets its own
        // wording. The error_code overloads keep the filesystem calls from throwing.
        const std::string why =
            std::filesystem::is_directory(PathOf(o.file), ec)
                ? o.file + " is a folder, not a support file; nothing was sent."
                : o.file + " is not a support file (a zip archive with SupportInfo.txt); "
                           "nothing was sent. 'twsupport generate --add FILE' packs a file into one.";
        Error("transmit", ForTerminal(why));
        return finish(kExitNotASupportFile, why, false);
    }
    if (o.queue) {
        // Nothing went anywhere: the outbox id stands where a sent file's location would.
        std::string why, id;
        // Runs after the check that FILE is a support file, but returns before the block lists,
        // the product and the size are looked at.
        const int status = QueueForLater(c, o, why, id);
        PrintJson({{"status", status}, {"file", o.file}, {"queued", status == kExitOk},
                   {"outbox_id", id}, {"error", why}});
        return status;
    }
    // The items kept before, to tell whether this run kept the file: the oldest may go
    // to make room, so their number says nothing.
    std::set<std::string> kept_before;
    for (const auto& item : c.OutboxItems()) kept_before.insert(item.Id);

    // As a careful host does: the block lists first, from a fresh configuration. A
    // configuration that cannot be had is the transmission's to report, after its own
    // checks of the arguments.
    c.SetLastCustomerID(o.customer_id);
    // Only the two blocked results end the run here. Others are kept in allowed, and the product
    // check below needs sftfOK.
    const auto allowed = c.CanUpload(o.file);
    NoteUnverifiedConfiguration("transmit", c.Configuration());
    if (allowed == sftfUIDBlocked || allowed == sftfEmailAddressBlocked) {
        const std::string why = (allowed == sftfUIDBlocked ? "the customer ID " + o.customer_id
                                                           : "the e-mail address " + user->Email()) +
                                " is blocked by the support configuration; nothing was sent";
        Error("transmit", ForTerminal(why));
        return finish(allowed, why, false);
    }

    // Judges the product only against a configuration that was loaded. An empty product is not
    // refused here but left to the transmission.
    if (const auto& cfg = c.Configuration(); allowed == sftfOK && cfg.Loaded() && !o.product.empty() &&
                                               cfg.SupFileUploadPath(o.product).empty()) {
        std::string known;
        // Puts the separator before each name except the first, giving "A, B".
        for (const auto& p : KnownProducts(cfg)) known += (known.empty() ? "" : ", ") + p;
        const std::string why = "the support configuration knows no product '" + o.product +
                                "'; nothing was sent (" +
                                (known.empty() ? std::string("it names none") : "it knows " + known) + ")";
        Error("transmit", ForTerminal(why));
        return finish(sftfNoProductRef, why, false);
    }
    // The configuration's maximum is the host's to compare: the server takes nothing larger.
    if (std::error_code ec; c.MaximumSize() > 0) {
        // If the size cannot be read, ec is set and the file goes on to the transmission, which
        // reports unreadable files itself. A maximum of zero means that no comparison is made.
        const auto size = std::filesystem::file_size(PathOf(o.file), ec);
        // The cast cannot wrap, because the maximum is known to be above zero here.
        if (!ec && size > static_cast<std::uintmax_t>(c.MaximumSize())) {
            const std::string why = o.file + " has " + std::to_string(size) +
                                    " bytes, more than the " + std::to_string(c.MaximumSize()) +
                                    " that the support configuration allows; nothing was sent";
            Error("transmit", ForTerminal(why));
            return finish(sftfFileTooLarge, why, false);
        }
    }

    // A second Ctrl-C ends the program at once, so a stalled connection never traps the user.
    InstallInterruptHandler(true);
    // Created once the interrupt handler is in place, since its callbacks poll Interrupted() to
    // cancel the upload.
    TransmitEvents events(c, ui, o.yes);
    c.SetEventSink(&events);

    // The last argument says whether to wait. With --background it is false, and sftfOK then means
    // only that the transmission has started.
    SupportFileTransmitStatus status =
        c.TransmitSupportFile(o.file, o.customer_id, "", o.product_data, !o.background);
    if (o.background && status == sftfOK) {
        // Runs the event loop until the transmission has ended. Only after that do the events hold
        // the outcome, so the status is replaced by the one they recorded, if any.
        loop.RunUntilDone(c);
        status = events.error_shown ? events.error : sftfOK;
    }
    // The events object was declared after the component and is destroyed before it, so it is
    // detached while both still exist.
    c.SetEventSink(nullptr);
    // Taken after the loop has ended, so that it describes the finished transmission in background
    // runs too.
    const TransmissionReport report = c.LastTransmission();
    WarnOfTheWay("transmit", report);

    const std::string location = ForTerminal(c.UploadLocation());
    if (status == sftfOK && o.background) {
        // A background run reports no status: a failed notification looks like success.
        Say("Sent " + o.file + " to " + location +
            " (in the background: whether the support staff were told is not reported).\n");
        return finish(kExitOk, "", false);
    }
    // Reached only by a run that waited, the one case in which told is reported as true.
    if (status == sftfOK) {
        Say("Sent " + o.file + " to " + location + (report.UploadWithoutTls ? " without TLS" : "") +
            "; " + HowTold(report) + "\n");
        return finish(kExitOk, "", true);
    }
    // The upload itself succeeded, so the message says that the file arrived and only the
    // notification is missing.
    if (status == sftfEmailNotifyFailed) {
        const std::string cause = c.LastTransmission().MailError;
        const std::string why = "the support file was sent to " + location +
                                ", but the notification e-mail could not be sent" +
                                (cause.empty() ? "" : " (" + ForTerminal(cause) + ")") +
                                ", so the support staff have not been told.";
        // Location and cause have both been through ForTerminal already, so the text is passed on
        // as it is.
        Error("transmit", why);
        return finish(status, why, false);
    }
    // The event's own description is preferred; Explain fills in when the transmission failed
    // without raising one.
    const std::string why = events.error_shown ? events.error_text : Explain(status, c);
    if (!events.error_shown) Error("transmit", ForTerminal(why));
    const auto kept = c.OutboxItems();
    // Looks for an ID that was not there before. With a and b before and b and c after, the count
    // stays at two, yet c shows that this file was kept.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const OutboxItem& item) { return kept_before.count(item.Id) == 0; })) {
        Error("transmit", "the support file was kept in the outbox; 'twsupport outbox send' tries again.");
    }
    return finish(status, why, false);
}

}  // namespace
}  // namespace twsupport::cli
