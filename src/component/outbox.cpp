/*
 * Keeps support files that failed to go out, or were queued for later, in the platform's outbox
 * and sends them from there. RecordOf writes what a transmission needs from the State into text
 * fields, and SendOutboxItem reads them back into the State before it sends. KeepInOutbox and
 * ForgetKept follow one file through kept_id and kept_from, so that repeated failures share an
 * item and a success removes it. While an outbox item is being sent, sending_outbox and sending_id
 * are set, and only then does NoteArrived write anything.
 */
#include <ctime>
#include <optional>
#include <string>

#include "component/generator_state.h"
#include "platform/clock.h"
#include "platform/files/files.h"
#include "platform/outbox/outbox.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

constexpr const char* kQueue = "QueueSupportFile";

// Empty, unreadable or out-of-range text counts as 0, so a damaged or absent field does not stop
// the caller. Parsing ends at the first character that is no digit: "12x" gives 12.
std::int64_t ToInt(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (...) {
        return 0;
    }
}

std::string KeptOn(std::int64_t when) {
    const auto t = static_cast<std::time_t>(when);
    const std::tm local = platform::ToLocalTime(t).fields;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// What a later transmission needs; never the upload password, which stays in the settings.
platform::outbox::Fields RecordOf(const SupportFileGenerator::State& m, const std::string& stem,
                                  const std::string& product_data, const PendingUpload* pending,
                                  std::int32_t attempts, SupportFileTransmitStatus last) {
    // The status is stored as its enum number and cast back on reading, so renumbering the enum
    // would change what stored items say.
    platform::outbox::Fields f = {
        {"customer_id", m.last_customer_id},
        {"product_ref", m.config_file_section},
        {"product_data", product_data},
        {"stem", stem},
        {"config_url", m.configuration->ConfigFileURL()},
        {"support_id", m.email_support_id},
        {"subject", m.email_subject},
        {"body", m.email_body},
        {"contact_name", m.user->ContactName()},
        {"email", m.user->Email()},
        {"attempts", std::to_string(attempts)},
        {"last_status", std::to_string(static_cast<int>(last))},
    };
    // Without these fields SendOutboxItem sets up no pending upload. "arrived" is written only
    // when true, because the reader compares it with "1".
    if (pending) {
        f.emplace_back("upload_name", pending->name);
        if (pending->arrived) f.emplace_back("arrived", "1");
        f.emplace_back("sent", std::to_string(pending->attempt.sent));
        f.emplace_back("sent_sha256", pending->attempt.sent_sha256);
        f.emplace_back("file_size", std::to_string(pending->attempt.file_size));
        f.emplace_back("file_modified", std::to_string(pending->attempt.file_modified));
    }
    return f;
}

void TellDropped(SupportFileGenerator::State& m, const std::vector<platform::outbox::Item>& dropped) {
    for (const auto& item : dropped) {
        m.ui->ShowMessage("The outbox was full, so the oldest support file in it was dropped: " +
                              item.Value("customer_id") + " " + item.Value("product_ref") +
                              ", kept on " + KeptOn(item.queued) + ".",
                          CurrentSettings().app_title, MessageIcon::Information,
                          MessageButtons::OK);
    }
}

// Rewrites an item's record. A broken upload of the original file is recorded for the kept
// copy: the copy has the same bytes but a time of its own, and the check of the part sent
// still holds it to the same content.
void Rewrite(SupportFileGenerator::State& m, const std::string& id, const PendingUpload* pending,
             std::int32_t attempts, SupportFileTransmitStatus last) {
    platform::outbox::Item item;
    platform::FileInfo info;
    if (!platform::outbox::Find(id, item)) return;
    // If the kept copy cannot be inspected, its size and time are unknown, so the item is recorded
    // without a broken upload to resume.
    if (pending && platform::InspectRegularFile(item.file, info)) {
        PendingUpload kept = *pending;
        kept.attempt.file_size = static_cast<std::int64_t>(info.size);
        kept.attempt.file_modified = info.modified;
        (void)platform::outbox::Update(id, RecordOf(m, m.filename, m.product_data, &kept, attempts, last));
    } else {
        (void)platform::outbox::Update(id, RecordOf(m, m.filename, m.product_data, nullptr, attempts, last));
    }
}

// Adds the file with the attempts so far; the id, or "" after a message that says why not.
std::string Keep(SupportFileGenerator::State& m, const std::string& file,
                 const PendingUpload* pending, std::int32_t attempts,
                 SupportFileTransmitStatus last) {
    std::vector<platform::outbox::Item> dropped;
    std::string error;
    // The file goes in without upload fields at first: Rewrite needs the new id to find the kept
    // copy and take its size and time.
    const std::string id = platform::outbox::Add(
        file, RecordOf(m, m.filename, m.product_data, nullptr, attempts, last), dropped, error);
    if (id.empty()) {
        m.ui->ShowMessage("The support file could not be kept in the outbox: " + error + ".",
                          CurrentSettings().app_title, MessageIcon::Exclamation,
                          MessageButtons::OK);
        return "";
    }
    if (pending) Rewrite(m, id, pending, attempts, last);
    TellDropped(m, dropped);
    return id;
}

}  // namespace

void KeepInOutbox(SupportFileGenerator::State& m, const std::string& support_file,
                  SupportFileTransmitStatus status) {
    const PendingUpload* pending =
        m.pending_upload && m.pending_upload->support_file == support_file ? &*m.pending_upload
                                                                            : nullptr;
    platform::outbox::Item item;
    // Find also loads the item, whose count is raised below: a stored "1" becomes 2. If the item
    // has left the outbox since, for instance dropped when it was full, the file is added anew and
    // starts at 1.
    if (!m.kept_id.empty() && m.kept_from == support_file &&
        platform::outbox::Find(m.kept_id, item)) {
        // The same file failed again: one item, one more attempt.
        Rewrite(m, m.kept_id, pending,
                static_cast<std::int32_t>(ToInt(item.Value("attempts")) + 1), status);
        return;
    }
    m.kept_id = Keep(m, support_file, pending, 1, status);
    m.kept_from = m.kept_id.empty() ? "" : support_file;
}

// Only an item kept from this same file is dropped. The link is cleared either way, so an item of
// another file stays in the outbox for a send of its own.
void ForgetKept(SupportFileGenerator::State& m, const std::string& support_file) {
    if (!m.kept_id.empty() && m.kept_from == support_file) (void)platform::outbox::Drop(m.kept_id);
    m.kept_id.clear();
    m.kept_from.clear();
}

void NoteArrived(SupportFileGenerator::State& m, const std::string& name) {
    platform::outbox::Item item;
    if (!m.sending_outbox || !platform::outbox::Find(m.sending_id, item)) return;
    // The attempts and the last status are carried over unchanged, because the send has not ended
    // yet. If it is cut off after this, the next SendOutboxItem reads "arrived" back as true.
    PendingUpload arrived;
    arrived.name = name;
    arrived.arrived = true;
    (void)platform::outbox::Update(
        m.sending_id,
        RecordOf(m, item.Value("stem"), item.Value("product_data"), &arrived,
                 static_cast<std::int32_t>(ToInt(item.Value("attempts"))),
                 static_cast<SupportFileTransmitStatus>(ToInt(item.Value("last_status")))));
}

// Puts a file in the outbox without trying to send it. The item starts with 0 attempts and sftfOK
// as its status, and kept_id is not set, so KeepInOutbox does not take it for the item of an
// earlier failure.
SupportFileTransmitStatus SupportFileGenerator::QueueSupportFile(const std::string& Filename,
                                                                 const std::string& CustomerID,
                                                                 const std::string& LicenseName,
                                                                 const std::string& ProductSpecificData,
                                                                 std::string* Id) {
    (void)LicenseName;
    auto& m = *m_;
    if (const auto checked = CheckTransmission(kQueue, Filename, CustomerID, ProductSpecificData);
        checked != sftfOK) {
        return checked;
    }
    // Must be set before Keep, which records m.filename as the stem.
    m.filename = UploadStem(CustomerID, ProductSpecificData);
    const std::string id = Keep(m, Filename, nullptr, 0, sftfOK);
    if (Id) *Id = id;
    return id.empty() ? sftfUnableToReadSourceFile : sftfOK;
}

std::vector<OutboxItem> SupportFileGenerator::OutboxItems() const {
    std::vector<platform::outbox::Item> items;
    platform::outbox::List(items);
    std::vector<OutboxItem> out;
    for (const auto& i : items) {
        OutboxItem o;
        o.Id = i.id;
        o.File = i.file;
        o.Size = i.size;
        o.QueuedAt = i.queued;
        o.CustomerID = i.Value("customer_id");
        o.ProductRef = i.Value("product_ref");
        o.ProductSpecificData = i.Value("product_data");
        o.Attempts = static_cast<std::int32_t>(ToInt(i.Value("attempts")));
        o.LastStatus = static_cast<SupportFileTransmitStatus>(ToInt(i.Value("last_status")));
        o.BytesSent = ToInt(i.Value("sent"));
        out.push_back(std::move(o));
    }
    return out;
}

SupportFileTransmitStatus SupportFileGenerator::SendOutboxItem(const std::string& Id) {
    auto& m = *m_;
    platform::outbox::Item item;
    // An unknown id ends here, before any of the State is changed.
    if (!platform::outbox::Find(Id, item)) return sftfSourceFileNotFound;

    m.config_file_section = item.Value("product_ref");
    // A configuration downloaded from another address is not this item's.
    bool other_configuration = false;
    if (const std::string url = item.Value("config_url");
        !url.empty() && url != m.configuration->ConfigFileURL()) {
        m.configuration->SetConfigFileURL(url);
        other_configuration = true;
    }
    m.email_support_id = item.Value("support_id");
    m.email_subject = item.Value("subject");
    m.email_body = item.Value("body");
    // What the user has already entered wins; the record only fills blanks. After a failed send,
    // RecordOf stores the values then in use.
    if (m.user->Email().empty()) m.user->SetEmail(item.Value("email"));
    if (m.user->ContactName().empty()) m.user->SetContactName(item.Value("contact_name"));
    const std::string stem = item.Value("stem");
    // A name is recorded only for an upload that broke off or has arrived. The path, product and
    // stem are set to the values SendSupportFile gets below, so that the pending upload matches
    // this transmission.
    if (const std::string name = item.Value("upload_name"); !name.empty()) {
        PendingUpload p;
        p.support_file = item.file;
        p.product_ref = m.config_file_section;
        p.stem = stem;
        p.name = name;
        p.attempt.sent = ToInt(item.Value("sent"));
        p.attempt.sent_sha256 = item.Value("sent_sha256");
        p.attempt.file_size = ToInt(item.Value("file_size"));
        p.attempt.file_modified = ToInt(item.Value("file_modified"));
        p.arrived = item.Value("arrived") == "1";
        m.pending_upload = p;
    }

    // A handler's exception goes through to the caller: the flag must not outlive the send.
    struct Sending {
        SupportFileGenerator::State& m;
        Sending(SupportFileGenerator::State& state, const std::string& id) : m(state) {
            m.sending_outbox = true;
            m.sending_id = id;
        }
        ~Sending() {
            m.sending_outbox = false;
            m.sending_id.clear();
        }
    };
    // Built in place: a temporary Sending would clear the flag again in its destructor. The
    // optional lets reset end the send before the outcome is written.
    std::optional<Sending> sending(std::in_place, m, Id);
    m.sent_file = item.file;
    m.last_customer_id = item.Value("customer_id");
    m.product_data = item.Value("product_data");
    SupportFileTransmitStatus status =
        ConfigurationStatus(m.configuration->DownloadSupportCfgInfo(other_configuration));
    if (status == sftfOK) {
        m.filename = stem;
        status = SendSupportFile(item.file, m.config_file_section, stem);
    }
    sending.reset();

    // A failed notification ends the item just as success does; every other status keeps it for
    // another attempt.
    if (status == sftfOK || status == sftfEmailNotifyFailed) {
        (void)platform::outbox::Drop(Id);
        return status;
    }
    // The pending upload names the kept copy itself here, so its size and time can be recorded as
    // they are, without Rewrite.
    const PendingUpload* pending =
        m.pending_upload && m.pending_upload->support_file == item.file ? &*m.pending_upload
                                                                         : nullptr;
    (void)platform::outbox::Update(
        Id, RecordOf(m, stem, m.product_data, pending,
                     static_cast<std::int32_t>(ToInt(item.Value("attempts")) + 1), status));
    return status;
}

// The pending upload is cleared first, while Find can still give the item's path; otherwise it
// would go on pointing at a file that has left the outbox.
bool SupportFileGenerator::DropOutboxItem(const std::string& Id) {
    if (m_->pending_upload) {
        platform::outbox::Item item;
        if (platform::outbox::Find(Id, item) && m_->pending_upload->support_file == item.file) {
            m_->pending_upload.reset();
        }
    }
    return platform::outbox::Drop(Id);
}

}  // namespace twsupport
