/*
 * Sends a support file to the server that the downloaded configuration names, and tells the
 * support staff where it is. TransmitSupportFile checks the input, fetches the configuration and
 * then calls SendSupportFile at once or through a timer. SendSupportFile uploads under a name
 * claimed for this run, then notifies by web address or, failing that, by mail, and raises the
 * event that closes the run. The state carries what outlives a call: the pending upload to resume,
 * the last report and the customer ID. An upload that failed for a passing reason can be kept in
 * the outbox.
 */
#include <algorithm>
#include <ctime>

#include "component/generator_state.h"
#include "component/notification_text.h"
#include "platform/clock.h"
#include "platform/files/files.h"
#include "platform/internet/internet.h"
#include "platform/outbox/outbox.h"
#include "text/text_functions.h"
#include "twsupport/registry.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

constexpr const char* kTransmit = "TransmitSupportFile";
constexpr const char* kLicensesKey = "SOFTWARE\\Tarnwell\\Licenses";
constexpr const char* kBlockValue = "SupportBlockKey";

// The time part of an upload name: local "yyyymmdd_hhnnss".
std::string NameTime() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::ToLocalTime(now).fields;
    // The text is 8 + 1 + 6 = 15 characters and a terminator, which fits with room to spare.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return buffer;
}

// How many names an upload tries when the server already holds the earlier ones.
constexpr int kNameTries = 100;

// The upload names of one transmission: the stem and the time, and when this machine (or
// the server, which the upload asks) already has that name, the same with "-2", "-3"...
class UploadNames {
public:
    // The time is taken once, so all the names of one run differ only in their number.
    explicit UploadNames(const std::string& stem) : base_(stem + "_" + NameTime()) {}
    // Counts on from the last call, so a name the server refused is not offered again. The loop
    // ends at a name this machine could claim, or at the hundredth in any case; the caller checks
    // Exhausted before asking for more.
    std::string Next() {
        std::string name;
        do {
            // The first try is the bare name and the second ends in "-2"; there is no "-1".
            name = ++n_ == 1 ? base_ : base_ + "-" + std::to_string(n_);
        } while (!platform::outbox::ClaimUploadName(name) && n_ < kNameTries);
        return name;
    }
    bool Exhausted() const { return n_ >= kNameTries; }

private:
    std::string base_;
    int n_ = 0;
};

// "123" becomes "[123]", while "[123]" and an empty id stay as they are. Spaces are kept here,
// unlike in EmailFormReference.
std::string AddressFormReference(const std::string& id) {
    if (id.empty() || id[0] == '[') return id;
    return "[" + id + "]";
}

// Trims before it looks for the bracket, so " [123] " gives "[123]" and not a second pair.
std::string EmailFormReference(const std::string& id) {
    if (id.empty()) return "";
    const std::string trimmed = text::TrimSpaces(id);
    if (!trimmed.empty() && trimmed[0] == '[') return trimmed;
    return "[" + trimmed + "]";
}

// Why a login may not go to the server of `location` ("" when it may): the settings' list
// of hosts decides, else the configuration that named the server must be one that cannot
// have been forged on the way.
std::string LoginRefusal(const std::string& login, const std::string& setting,
                         const std::string& hosts, const std::string& location,
                         const cSupportConfiguration& config) {
    // An sftp address is shown with its scheme, so the message tells it from a plain host name.
    const bool sftp = text::StartsWithNoCase(location, "sftp://");
    const std::string host = (sftp ? "sftp://" : "") + platform::LocationHost(location);
    // A list that is not blank decides alone: a server missing from it is refused even when the
    // configuration came over verified HTTPS.
    if (!text::TrimSpaces(hosts).empty()) {
        if (platform::IsListedHost(hosts, location)) return "";
        return "the " + login + " is not sent to " + host + ": the " + setting +
               " setting does not name it";
    }
    if (config.NamesLoginHosts()) return "";
    return "the " + login + " is not sent to " + host +
           ": the support configuration that names it did not come over verified HTTPS; "
           "name the host in the " + setting + " setting to allow it";
}

// The first login of the settings that the configuration would take where it may not go.
std::string LoginsRefusal(const cSupportConfiguration& config, const std::string& remote,
                          const Settings& settings) {
    // Either half of a login counts, since a password without a user name would be sent as well.
    if (!settings.upload_user_name.empty() || !settings.upload_password.empty()) {
        if (std::string why = LoginRefusal("upload login", "upload_login_hosts",
                                           settings.upload_login_hosts, remote, config);
            !why.empty()) {
            return why;
        }
    }
    // The mail login is checked before the upload, so a refusal stops the run before the file
    // leaves and not halfway, with the file sent and nobody told. Without a mail server in the
    // configuration there is nothing to refuse.
    const std::string mail_server = config.EmailServer();
    if ((!settings.mail_user_name.empty() || !settings.mail_password.empty()) &&
        !mail_server.empty()) {
        return LoginRefusal("mail login", "mail_login_hosts", settings.mail_login_hosts,
                            mail_server, config);
    }
    return "";
}

}  // namespace

// The underscore stays even when a part is empty, so the two parts keep their places. UploadNames
// adds the time behind this stem.
std::string UploadStem(const std::string& customer_id, const std::string& product_data) {
    return platform::FilterChars(customer_id, 2, "") + "_" + platform::FilterChars(product_data, 2, "");
}

SupportFileTransmitStatus ConfigurationStatus(enGetSupportConfigResult got) {
    switch (got) {
        case gscrNoInternet: return sftfNoInternet;
        case gscrSupportCFGFileNotFound: return sftfSupportCFGFileNotFound;
        case gscrOK: break;
    }
    return sftfOK;
}

// Checks what can be known without a network, in a fixed order, and reports the first failure.
// With RaiseErrors on, Fail throws and the returns after it are not reached.
SupportFileTransmitStatus SupportFileGenerator::CheckTransmission(const std::string& method,
                                                                  const std::string& Filename,
                                                                  const std::string& CustomerID,
                                                                  const std::string& ProductSpecificData) {
    auto& m = *m_;
    if (!platform::IsOrdinaryFile(Filename)) {
        Fail(sfeFileDoesNotExist, method, "The specified support file does not exist!");
        return sftfSourceFileNotFound;
    }
    // Recorded once the file is known to exist: SendSupportFile later takes the customer ID from
    // here, and a timed run also the file. A missing file leaves the values of the previous call.
    m.sent_file = Filename;
    m.last_customer_id = CustomerID;
    m.product_data = ProductSpecificData;
    if (CustomerID.empty()) {
        Fail(sfeNoCustomerID, method, "No CustomerID was specified");
        return sftfNoCustomerID;
    }
    if (m.user->Email().empty()) {
        Fail(sfeNoemail, method, "No email address was specified!");
        return sftfNoEmailAddress;
    }
    if (m.config_file_section.empty()) {
        Fail(sfeNoProductRef, method,
             "No ProductRef specified.  Can not find an upload location without one.");
        return sftfNoProductRef;
    }
    return sftfOK;
}

// Every status other than sftfOK means that no upload was started. For an asynchronous call sftfOK
// says only that the timer is set; the outcome comes through the events and LastTransmission.
SupportFileTransmitStatus SupportFileGenerator::TransmitSupportFile(const std::string& Filename,
                                                                    const std::string& CustomerID,
                                                                    const std::string& LicenseName,
                                                                    const std::string& ProductSpecificData,
                                                                    bool Synchronous) {
    (void)LicenseName;
    auto& m = *m_;
    if (const auto checked = CheckTransmission(kTransmit, Filename, CustomerID, ProductSpecificData);
        checked != sftfOK) {
        return checked;
    }
    const std::string stem = UploadStem(CustomerID, ProductSpecificData);
    if (const auto status = ConfigurationStatus(m.configuration->DownloadSupportCfgInfo(false));
        status != sftfOK) {
        // Offline, or the configuration's server out of reach: both may pass.
        if (!m.sending_outbox && CurrentSettings().outbox_keep_failed) {
            // The stem is set before the state is handed over, as it would be for a send. A run
            // that is itself sending the outbox does not get here, so a file is not put back into
            // it.
            m.filename = stem;
            KeepInOutbox(m, m.sent_file, status);
        }
        return status;
    }
    // The timer callback reads the stem from the state, so it has to be stored before the timer is
    // enabled.
    m.filename = stem;
    if (Synchronous) return SendSupportFile(m.sent_file, m.config_file_section, m.filename);
    m.tmrStartAsyncTransmit.Enable();
    return sftfOK;
}

// Runs the whole transmission and returns its status. Failures of the upload or the notification
// are not thrown through Fail but end up in the status, the closing event and the report.
SupportFileTransmitStatus SupportFileGenerator::SendSupportFile(const std::string& SupportFile,
                                                                const std::string& ProductRef,
                                                                const std::string& Stem) {
    auto& m = *m_;
    const cSupportConfiguration& config = *m.configuration;
    // Reset first, so that LastTransmission describes this run even if it stops early.
    m.last_transmission = TransmissionReport{};
    TransmissionReport& report = m.last_transmission;
    m.Events().TransmissionStarted();

    SupportFileTransmitStatus status = sftfOK;
    std::string remote;
    std::string refusal;  // why a secure connection was refused, when it was
    bool transient = false;  // the upload failed in a way that may pass
    bool warning_cancel = false;
    // A broken upload of the same file goes on under the name it began with; one that
    // arrived before the staff could be told is not sent again.
    const bool resuming = m.pending_upload && m.pending_upload->support_file == SupportFile &&
                          m.pending_upload->product_ref == ProductRef &&
                          m.pending_upload->stem == Stem;
    // When the file is already on the server, the size question and the upload are skipped and
    // only the notification is done again.
    const bool arrived = resuming && m.pending_upload->arrived;
    // A file exactly as large as the limit passes without a warning; one byte more raises it, and
    // the host may then cancel.
    if (!arrived &&
        platform::GetFileSize(SupportFile) > static_cast<double>(config.SupFileWarningSize())) {
        m.Events().TransmissionWarning(sfwFileSizeExceedsWarning, warning_cancel);
    }
    if (warning_cancel) {
        status = sftfUserCancelled;
    } else {
        platform::UploadAttempt attempt;
        if (resuming) attempt = m.pending_upload->attempt;
        // Needed for a resumed upload too: if the server says the old name is taken, the loop
        // below asks for a new one.
        UploadNames names(Stem);
        std::string name = resuming ? m.pending_upload->name : "";
        // The parts are joined without a separator, so the configuration's path has to bring its
        // own slashes.
        const std::string location = config.SupFileUploadServer() + config.SupFileUploadPath(ProductRef);
        // One snapshot serves both the check and the upload, so the login that is sent is the
        // login that was checked.
        const Settings settings = CurrentSettings();
        // Without upload details for this product the location has no slash, and there is no
        // server to contact.
        if (location.find('/') == std::string::npos) {
            status = sftfNoProductRef;  // a name holds no "/" either
        } else if (refusal = LoginsRefusal(config, location, settings); !refusal.empty()) {
            // Nothing has left: the server was never contacted.
            status = sftfUnableToConnect;
        } else if (arrived) {
            // The name was copied above, so the notification can still use it after this reset.
            m.pending_upload.reset();
        } else {
            const platform::UploadProgress relay = [this](std::int16_t Percent, bool& Cancel) {
                TransmissionProgressRelay(Percent, *this, Cancel);
            };
            // Claimed only now, so a run that is cancelled or refused earlier uses up no name.
            if (!resuming) name = names.Next();
            // Goes round again only when the server already holds the name. Any other result, good
            // or bad, ends the loop, as does running out of names.
            for (;;) {
                remote = location + name + ".zip";
                attempt.fresh_name = !resuming;
                status = static_cast<SupportFileTransmitStatus>(
                    platform::FtpUploadFile(SupportFile, remote, relay, settings.upload_user_name,
                                            settings.upload_password, attempt));
                if (!attempt.name_taken || names.Exhausted()) break;
                name = names.Next();
                // Progress noted for the refused name must not carry over to the next one.
                attempt = platform::UploadAttempt{};
            }
            transient = attempt.transient;
            refusal = attempt.detail;
            report.UploadWithoutTls = attempt.without_tls;
            // Bytes already on the server make the upload worth resuming, so its name and progress
            // are kept. Success, or a failure before the first byte, leaves nothing to resume.
            if (status != sftfOK && attempt.sent > 0) {
                m.pending_upload = PendingUpload{SupportFile, ProductRef, Stem, name, attempt};
            } else {
                m.pending_upload.reset();
            }
            if (status == sftfOK) {
                // Comes after the reset above, which would wipe a pending upload noted here.
                NoteArrived(m, name);
            } else if (attempt.sent == 0 && !resuming && !attempt.name_taken) {
                // Not done for a resumed upload, whose earlier part may still be there, nor for a
                // name the server already holds.
                platform::outbox::ReleaseUploadName(name);  // nothing of it is on the server
            }
        }
        // The staff get the address under the download path with the same name, which can differ
        // from the upload location.
        const std::string download = config.SupFileDownloadPath(ProductRef) + name + ".zip";
        if (status == sftfOK) {
            // Told to the staff only when asked for: it changes what they receive.
            const std::string checksum =
                CurrentSettings().notify_checksum ? platform::FileSha256(SupportFile) : "";
            bool told = false;
            const std::string& email = m.user->Email();
            // The address is tried first, and only a result of 0 counts as told. With no address
            // configured, the mail below is the only way.
            if (const std::string notify = config.SupFileNotifyURL(); !notify.empty()) {
                const std::string address =
                    NotificationAddress(notify, m.last_customer_id, email,
                                        AddressFormReference(m.email_support_id), download, checksum);
                std::string answer;
                platform::FetchReport fetched;
                told = platform::FetchUrlText(address, answer, fetched) == 0;
                // A refused certificate is not a page that was not found: the host hears which.
                if (!told) {
                    report.NotifyAddressError = fetched.refusal.empty()
                                                    ? "the address gave no usable answer"
                                                    : fetched.refusal;
                }
            }
            // A failed address call is not the end: the mail can still tell the staff, and
            // NotifyAddressError then stays in the report beside ToldByMail.
            if (!told) {
                platform::MailMessage mail;
                mail.sender_name = m.user->ContactName();
                mail.sender_address = email;
                mail.server = config.EmailServer();
                mail.recipient_name = config.SupFileNotifyEmailName();
                mail.recipient_address = config.SupFileNotifyEmailAddress();
                mail.subject = EmailFormReference(m.email_support_id) + " " + m.email_subject;
                mail.extra_headers =
                    "Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                    "Content-Transfer-Encoding: 7bit;";
                mail.body = NotificationMailBody(m.email_body, download, name, checksum);
                if (platform::SendMail(mail, report.MailError)) {
                    report.ToldByMail = true;
                    // A mail that went out went with TLS whenever the setting asks for it.
                    report.MailWithTls = settings.mail_tls != MailTls::Off;
                } else {
                    // Changes a successful status, yet the file has arrived: code that asks
                    // whether it did must accept both this status and sftfOK, as the switch and
                    // ForgetKept do below.
                    status = sftfEmailNotifyFailed;
                }
            }
        }
    }

    // One closing event at most: finished when the file arrived, else an error with its text. A
    // status without a case here raises none, and the caller has only the return value.
    switch (status) {
        case sftfOK:
        case sftfEmailNotifyFailed:
            // The file has arrived; only the status says whether the staff were told.
            m.Events().TransmissionFinished();
            break;
        case sftfNoInternet:
            m.Events().TransmissionError(status, "Could not connect to the Internet");
            break;
        case sftfUnableToConnect:
            // The reason in brackets is either a login refused before any contact or the detail
            // the uploader gave.
            m.Events().TransmissionError(
                status, refusal.empty() ? "Could not connect to the support server"
                                        : "Could not connect to the support server (" + refusal + ")");
            break;
        case sftfUnableToWriteFile:
            m.Events().TransmissionError(
                status, "Could not write information to the remote file (" + remote + ")" +
                            (refusal.empty() ? "" : ": " + refusal));
            break;
        case sftfUnableToReadSourceFile:
            m.Events().TransmissionError(
                status, "Could not read from the source file (" + SupportFile + ")");
            break;
        case sftfUserCancelled:
            m.Events().TransmissionError(status, "The transmission was cancelled by the user");
            break;
        case sftfNoProductRef:
            m.Events().TransmissionError(
                status, "This product does not have suitable Upload information on the support server!");
            break;
        default:
            break;
    }
    // An arrived file no longer needs its kept copy, even if telling the staff failed.
    if ((status == sftfOK || status == sftfEmailNotifyFailed) && !m.sending_outbox) {
        ForgetKept(m, SupportFile);
    }
    // Only a failed upload sets transient. A cancelled warning, a refused login or a missing
    // product location would fail the same way next time or was the user's choice, so none of them
    // is kept.
    if (transient && !m.sending_outbox && CurrentSettings().outbox_keep_failed) {
        KeepInOutbox(m, SupportFile, status);
    }
    return status;
}

// Asks in advance whether an upload would be accepted; it sends no file and raises no event
// itself. It does replace the sent file in the state, and it judges the customer ID of the last
// check or of SetLastCustomerID, so that has to be set first.
SupportFileTransmitStatus SupportFileGenerator::CanUpload(const std::string& Filename) {
    auto& m = *m_;
    m.sent_file = Filename;
    if (const auto status = ConfigurationStatus(m.configuration->DownloadSupportCfgInfo(true));
        status != sftfOK) {
        return status;
    }
    const Settings settings = CurrentSettings();
    // Both ids are trimmed and put in upper case, so " abc" and "ABC" compare equal.
    const std::string id = text::ToUpperAscii(text::TrimSpaces(m.last_customer_id));
    const std::string second = text::ToUpperAscii(text::TrimSpaces(settings.inhouse_id));
    // The test for an empty second id matters: without it, an unset inhouse_id would match an
    // empty customer ID. A match that is unlocked returns before both block lists.
    if ((id == "TARNWELL" || (!second.empty() && id == second)) && settings.unblock_code) {
        const std::int32_t code = *settings.unblock_code;
        // A missing value reads as the complement, so only a stored code unlocks.
        if (ReadRegLong(HKEY_LOCAL_MACHINE_VALUE, kLicensesKey, kBlockValue, ~code) == code) {
            return sftfOK;
        }
    }
    if (m.configuration->IsTWQUIDBlocked(m.last_customer_id)) return sftfUIDBlocked;
    if (m.configuration->IsEmailAddressBlocked(m.user->Email())) return sftfEmailAddressBlocked;
    return sftfOK;
}

TransmissionReport SupportFileGenerator::LastTransmission() const { return m_->last_transmission; }

// Joined the same way as in SendSupportFile, without the file name, and for the section set at the
// moment of the call.
std::string SupportFileGenerator::UploadLocation() const {
    return m_->configuration->SupFileUploadServer() +
           m_->configuration->SupFileUploadPath(m_->config_file_section);
}

std::int32_t SupportFileGenerator::WarningSize() const {
    return m_->configuration->SupFileWarningSize();
}

std::int32_t SupportFileGenerator::MaximumSize() const {
    return m_->configuration->SupFileMaxSize();
}

std::string SupportFileGenerator::LastCustomerID() const { return m_->last_customer_id; }

void SupportFileGenerator::SetLastCustomerID(const std::string& value) {
    m_->last_customer_id = value;
}

}  // namespace twsupport
