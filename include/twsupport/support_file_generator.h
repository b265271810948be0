#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "twsupport/enums.h"
#include "twsupport/export.h"
#include "twsupport/support_configuration.h"
#include "twsupport/support_user_info.h"

namespace twsupport {

class EventLoop;
class PropertyBag;
class UserInterface;

// The check that generation makes of the e-mail address the user confirms: an "@" that is
// not the first character, and a "." somewhere after it. Hosts check an address that they
// are about to store the same way.
TWSUPPORT_API bool IsValidEmailAddress(const std::string& address);

// The component's events. Override what you need; each is raised synchronously on the
// host's thread, inside the operation that raises it. A `Cancel` argument of the two
// progress events is the component's cancel flag itself.
class TWSUPPORT_API SupportFileGeneratorEvents {
public:
    virtual ~SupportFileGeneratorEvents();
    virtual void CreationStarted() {}                                             // 1
    virtual void CreationProgress(float /*Progress*/, bool& /*Cancel*/) {}        // 2
    virtual void CreationFinished(const std::string& /*Filename*/) {}             // 3
    virtual void CreationError(SupportFileGenerateStatus /*Reason*/,
                               const std::string& /*Description*/) {}             // 4
    virtual void TransmissionStarted() {}                                         // 5
    virtual void TransmissionProgress(float /*Progress*/, bool& /*Cancel*/) {}    // 6
    virtual void TransmissionFinished() {}                                        // 7
    virtual void TransmissionError(SupportFileTransmitStatus /*Reason*/,
                                   const std::string& /*Description*/) {}         // 8
    virtual void TransmissionWarning(SupportFileWarning /*Reason*/, bool& /*Cancel*/) {}  // 9
    virtual void SaveFinished(const std::string& /*Filename*/) {}                 // 10
    virtual void SaveError(const std::string& /*Filename*/,
                           const std::string& /*Description*/) {}                 // 11

    // Not an automation event (it has no dispatch number): the member name of the item
    // that the build starts to pack, once for each, before its CreationProgress. For hosts
    // that list what goes in.
    virtual void CreationItem(const std::string& /*Name*/) {}
    // Not an automation event either: an entry that the build left out although it was to
    // go in (it vanished, it is no regular file any more, or it could not be read, also
    // part-way after its CreationItem): its member name, the file it was to be read from,
    // and why, in words for the user ("it is no longer there"). Raised before the build's
    // CreationFinished or CreationError.
    virtual void CreationItemLeftOut(const std::string& /*Name*/, const std::string& /*Source*/,
                                     const std::string& /*Reason*/) {}
};

// Where an entry of a support file comes from.
enum class SupportFileGroup {
    InformationText,  // SupportInfo.txt (and Redactions.txt when secrets are scrubbed)
    AddedByHost,      // AddFile
    RegistryExport,   // AddRegistryKey
    DebugFiles,       // the logs and debug files of the fixed and RAM drives
    ApplicationData,  // the application-data folders
};
// The group's name for people ("Debug files").
TWSUPPORT_API const char* SupportFileGroupName(SupportFileGroup group);

// One entry of a support file, as PlanSupportFile finds it before the build.
struct SupportFileEntry {
    std::string member;       // its name in the archive
    std::string source;       // the file it is read from; "" for a text the build writes
    std::uint64_t size = 0;   // bytes now (before any scrubbing)
    SupportFileGroup group = SupportFileGroup::AddedByHost;
    bool stored = false;      // packed as it is (it would not shrink); else deflated
    bool excluded = false;    // left out by ExcludeEntry
    bool scrubbed = false;    // a text entry that the `redact` setting scrubs
};

// What the host supplies; each may be null. Without a user interface the component uses a
// console one; without an event loop, SimpleEventLoop::ForThisThread(). The host keeps
// them alive as long as the component.
//
// Background work needs a running loop: GenerateSupportFile() (background unless
// Synchronous) and TransmitSupportFile(..., false) only arm a timer on `loop` and return
// sfgfOK / sftfOK at once; nothing happens until that loop runs. A host with a toolkit
// passes its own loop (twsupport-qt's QtEventLoop); a host without one runs the default
// loop, e.g. SimpleEventLoop::ForThisThread().RunUntilDone(component).
struct HostServices {
    UserInterface* ui = nullptr;
    EventLoop* loop = nullptr;
};

// A support file kept in the outbox for a later transmission (see QueueSupportFile).
struct OutboxItem {
    std::string Id;        // names the item to SendOutboxItem and DropOutboxItem
    std::string File;      // the kept copy (private to the user)
    std::int64_t Size = 0;
    std::int64_t QueuedAt = 0;  // seconds since the epoch
    std::string CustomerID;
    std::string ProductRef;
    std::string ProductSpecificData;
    std::int32_t Attempts = 0;  // transmissions tried since it was kept
    // The last attempt's status (sftfOK before any) and the bytes that already reached
    // the server, from which the next attempt resumes when it can.
    SupportFileTransmitStatus LastStatus = sftfOK;
    std::int64_t BytesSent = 0;
};

// What a transmission did that its status does not say, for the host to tell the user.
struct TransmissionReport {
    // upload_tls=try and the server refused AUTH TLS: the upload login and the support file
    // went in clear text.
    bool UploadWithoutTls = false;
    // Why the notification address could not be called ("the server's certificate could not
    // be verified", ...), so that the e-mail went instead; "" when it was called or is not set.
    std::string NotifyAddressError;
    // The staff were told by the notification e-mail, and whether it went with TLS.
    bool ToldByMail = false;
    bool MailWithTls = false;
    // Why the notification e-mail could not be sent, when the cause is known (its TLS
    // refused, a login that may not go without TLS); "" otherwise.
    std::string MailError;
};

// The support file component. Every call belongs on the host's user-interface thread.
class TWSUPPORT_API SupportFileGenerator {
public:
    explicit SupportFileGenerator(HostServices services = {});
    ~SupportFileGenerator();
    SupportFileGenerator(const SupportFileGenerator&) = delete;
    SupportFileGenerator& operator=(const SupportFileGenerator&) = delete;

    // Exactly one of these two after construction when the component sits on a form:
    // newly placed, or loaded with the values saved with the form. A component created in
    // code calls neither.
    void InitNew();
    void Load(PropertyBag& bag);
    // Writes the persisted values when the host saves its form.
    void Save(PropertyBag& bag) const;

    // The sink for events (not owned; null for none).
    void SetEventSink(SupportFileGeneratorEvents* sink);
    // True while a background generation or transmission waits for its timer on the loop.
    bool PendingWork() const;

    // Properties.
    std::string Filename() const;
    // Reads a support file's information text back; anything else is ignored silently.
    void SetFilename(const std::string& path);
    bool RaiseErrors() const;
    void SetRaiseErrors(bool value);
    std::string ConfigFileSection() const;
    void SetConfigFileSection(const std::string& value);
    std::string ConfigFileSectionSeparator() const;
    void SetConfigFileSectionSeparator(const std::string& value);
    std::string ConfigFileURL() const;
    void SetConfigFileURL(const std::string& value);
    bool IncludeDebugFiles() const;
    void SetIncludeDebugFiles(bool value);
    bool IncludeAppData() const;
    void SetIncludeAppData(bool value);
    std::int32_t WarningSize() const;
    std::int32_t MaximumSize() const;
    std::string CreatedFile() const;
    // The SHA-256 of CreatedFile in lower-case hexadecimal, which support can check the
    // file against; "" while there is none.
    std::string SupportFileSHA256() const;
    std::int32_t FileCount() const;
    std::string SentFile() const;
    std::int32_t SupportFileSize() const;
    // The component's own record, shared: changes made through it are seen by generation.
    std::shared_ptr<CSupportUserInfo> SupportUserInfo() const;
    std::string UploadLocation() const;
    std::string EmailSupportID() const;
    void SetEmailSupportID(const std::string& value);
    std::string EmailSubject() const;
    void SetEmailSubject(const std::string& value);
    std::string EmailBody() const;
    void SetEmailBody(const std::string& value);

    // Methods.
    void CancelOperation();
    void ClearFiles();
    bool AddFile(const std::string& sFileName);
    bool AddRegistryKey(std::int32_t hKey, const std::string& RegKey);
    void ClearRegistryKeys();
    SupportFileTransmitStatus CanUpload(const std::string& Filename);
    // Throws SupportFileException (division by zero) for a speed of 0.
    std::int32_t EstimateTransferTime(ConnectionSpeeds eForConnection) const;
    SupportFileGenerateStatus GenerateSupportFile(bool Synchronous = false);
    void SaveSupportFile(const std::string& SupportFile = "", const std::string& DestFileName = "");
    // SaveSupportFile of CreatedFile for a host that keeps the file itself, not a copy (one
    // that saves it and goes): a rename when the destination is on the same file system,
    // else a copy after which CreatedFile is deleted. Once SaveFinished is raised the file is
    // the host's: CreatedFile is "", so is SupportFileSHA256 (ask it first), and no later
    // call deletes the file. After SaveError the component keeps its file.
    void MoveSupportFile(const std::string& DestFileName = "");
    SupportFileTransmitStatus TransmitSupportFile(const std::string& Filename,
                                                  const std::string& CustomerID,
                                                  const std::string& LicenseName,
                                                  const std::string& ProductSpecificData,
                                                  bool Synchronous = true);
    // Of the last transmission that got as far as TransmissionStarted; ready when its
    // TransmissionFinished or TransmissionError is raised, and kept until the next one.
    TransmissionReport LastTransmission() const;
    void Cleanup();
    bool VerifySupportFile(const std::string& Filename);

    // The outbox, a private folder of the user's (setting outbox_dir). A transmission that
    // fails for a reason that may pass (no connection, a time-out, a dropped or stalled
    // upload, a temporary refusal) is kept there when the setting outbox_keep_failed is on;
    // never with the upload password. The outbox holds at most outbox_max_count items and
    // outbox_max_bytes bytes: the oldest are dropped first, with a message.
    //
    // Keeps the file for later without trying to send it: the checks of
    // TransmitSupportFile's arguments (with their statuses and errors), then sftfOK and
    // the new item's id in `Id`; sftfUnableToReadSourceFile when it cannot be kept (the
    // message says why).
    SupportFileTransmitStatus QueueSupportFile(const std::string& Filename,
                                               const std::string& CustomerID,
                                               const std::string& LicenseName,
                                               const std::string& ProductSpecificData,
                                               std::string* Id = nullptr);
    // Every item, oldest first.
    std::vector<OutboxItem> OutboxItems() const;
    // Transmits one item synchronously with the events of a transmission, resuming a
    // broken upload where it can; the item goes when the file has arrived (sftfOK or
    // sftfEmailNotifyFailed), otherwise it stays with the attempt recorded.
    // sftfSourceFileNotFound for an unknown id. Sets ConfigFileSection, ConfigFileURL and
    // the e-mail properties from the item.
    SupportFileTransmitStatus SendOutboxItem(const std::string& Id);
    // Removes one item; false when there is none of that id.
    bool DropOutboxItem(const std::string& Id);

    // The entries that GenerateSupportFile would pack now, in their order, without building
    // or writing anything; excluded entries are listed with `excluded` set. A plan binds the
    // next build (what the user was shown is what the user consented to): it packs exactly
    // the plan's entries less those excluded when it runs, under the names listed; a file
    // that appeared since (also one that AddFile added) is not packed, and one that can no
    // longer be read is left out with CreationItemLeftOut; what the host takes out after
    // it (ClearFiles, ClearRegistryKeys, SetIncludeDebugFiles(false), SetIncludeAppData(false))
    // leaves the plan too. Plan again to take additions in.
    // A build without a plan before it lists the entries when it runs.
    std::vector<SupportFileEntry> PlanSupportFile();
    // Why a build of the last plan would fail before packing anything, in the words of its
    // CreationError (the redaction rules of the `redact` setting cannot be used); "" when
    // nothing stands in its way.
    std::string PlanError() const;
    // Leaves the entry read from `source` out of the builds that follow (the user's consent);
    // false for the information text, which a support file cannot do without, and for "".
    bool ExcludeEntry(const std::string& source);
    // Takes an excluded entry back in; every one with ClearExclusions.
    void IncludeEntry(const std::string& source);
    void ClearExclusions();
    // Up to `limit` bytes of an entry's content, for showing it to the user, as it will be
    // sent: an entry marked `scrubbed` with its secrets replaced (whole lines only); "" when
    // it cannot be read.
    std::string EntryContent(const SupportFileEntry& entry, std::size_t limit) const;

    // Sets EmailSupportID, EmailSubject and EmailBody from an information text.
    void ApplySupportInfoText(const std::string& text);
    // Raises TransmissionProgress with the cancel flag, then copies the flag to `Cancel`.
    void RaiseTransmissionProgress(float Progress, bool& Cancel);

    // The customer ID of the last TransmitSupportFile call, which CanUpload tests; a host
    // may set it to check an ID before its first transmission.
    std::string LastCustomerID() const;
    void SetLastCustomerID(const std::string& value);

    // The configuration object the component holds.
    cSupportConfiguration& Configuration();
    const cSupportConfiguration& Configuration() const;

    struct State;

private:
    SupportFileGenerateStatus BuildSupportFile();
    SupportFileTransmitStatus SendSupportFile(const std::string& SupportFile,
                                              const std::string& ProductRef,
                                              const std::string& Stem);
    bool Fail(std::int32_t number, const std::string& method, const std::string& description);
    // The checks of a transmission's arguments, in their order, with their errors.
    SupportFileTransmitStatus CheckTransmission(const std::string& method, const std::string& Filename,
                                                const std::string& CustomerID,
                                                const std::string& ProductSpecificData);

    std::unique_ptr<State> m_;
};

// Seconds to send `bytes` at a speed (kilobytes of 1000 bytes, rounded half to even);
// throws SupportFileException (division by zero) for a speed of 0.
TWSUPPORT_API std::int32_t EstimateTransferSeconds(double bytes, ConnectionSpeeds speed);

// The SHA-256 of a file (a support file, to check it against what support received) in
// lower-case hexadecimal; "" when it cannot be read.
TWSUPPORT_API std::string SupportFileChecksum(const std::string& Filename);

// The information text of a support file as the component reads it (VerifySupportFile,
// SetFilename): the member named exactly "SupportInfo.txt", in its letter case. nullopt
// when the file is no support file, or when that member cannot be read or is larger than
// 16 MiB.
TWSUPPORT_API std::optional<std::string> SupportFileInformationText(const std::string& Filename);

// The note of the support file that this user last kept (a host's "save it again"):
// `last-support-file` in the user's private state folder, written whole, 0600, never
// through a link. False when it cannot be written; "" when there is none.
TWSUPPORT_API bool NoteKeptSupportFile(const std::string& Path);
TWSUPPORT_API std::string LastKeptSupportFile();

// Converts the upload's per cent and hands it to the component's RaiseTransmissionProgress.
TWSUPPORT_API void TransmissionProgressRelay(std::int16_t Percent, SupportFileGenerator& Component,
                                             bool& Cancel);

}  // namespace twsupport
