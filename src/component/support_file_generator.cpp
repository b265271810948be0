/*
 * Builds the component and its shared state, keeps its settings, and answers for the file it
 * created. Methods work on the one State behind m_, which holds the timers, the user record, the
 * configuration and the created file. After construction a host calls InitNew for a fresh
 * component or Load for a stored one, since these two give the configuration its address. Work
 * started asynchronously waits on one of two timers, whose callbacks call back into the owner.
 * Cleanup empties the lists and deletes the created file, and the destructor runs it once the
 * timers are off.
 */
#include "twsupport/support_file_generator.h"

#include "component/generator_state.h"
#include "platform/files/files.h"
#include "platform/host_defaults.h"
#include "text/line_grammar.h"
#include "text/text_functions.h"
#include "twsupport/error.h"
#include "twsupport/event_loop.h"
#include "twsupport/property_bag.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

// One shared sink for components whose host has set none, so that code raising an event needs no
// null check.
SupportFileGeneratorEvents& NoEvents() {
    static SupportFileGeneratorEvents none;
    return none;
}

constexpr auto kTimerInterval = std::chrono::milliseconds(50);

}  // namespace

SupportFileGeneratorEvents::~SupportFileGeneratorEvents() = default;

// Both timer callbacks hold the owner by reference and read owner.m_ only when they fire. While
// this constructor runs, m_ is not yet assigned, so nothing here may call into the owner.
SupportFileGenerator::State::State(SupportFileGenerator& owner, HostServices services)
    : tmrStartAsyncGenerate(kTimerInterval, [&owner] { (void)owner.BuildSupportFile(); }),
      tmrStartAsyncTransmit(kTimerInterval, [&owner] {
          // The arguments are read from the state when the timer fires, not when it was enabled,
          // so a section changed in between is the one used.
          auto& m = *owner.m_;
          (void)owner.SendSupportFile(m.sent_file, m.config_file_section, m.filename);
      }) {
    // A host's interface is only borrowed and has to outlive this state; the default one is owned
    // through own_ui. Either way the rest of the code uses the plain pointer ui.
    if (services.ui) {
        ui = services.ui;
    } else {
        own_ui = platform::DefaultUserInterface();
        ui = own_ui.get();
    }
    loop = services.loop ? services.loop : &platform::DefaultEventLoop();
    tmrStartAsyncGenerate.SetLoop(loop);
    tmrStartAsyncTransmit.SetLoop(loop);
}

// The returned reference is good for the call at hand. The sink can be changed through
// SetEventSink, so ask again for each event.
SupportFileGeneratorEvents& SupportFileGenerator::State::Events() {
    return sink ? *sink : NoEvents();
}

// Over HTTPS: the configuration decides where personal data and logins go, so it must not
// be forgeable on the way. An address that a host saved stays as the host set it.
std::string DefaultConfigLocation() {
    return "https://" + CurrentSettings().config_host + "/support/support.cfg";
}

SupportFileGenerator::SupportFileGenerator(HostServices services)
    : m_(std::make_unique<State>(*this, services)) {
    // The lists exist (empty) with the state; then the details, then the configuration.
    m_->user = std::make_shared<CSupportUserInfo>(m_->ui);
    m_->user->LoadUserDetails(kDefaultDetailsKey);
    m_->configuration = std::make_unique<cSupportConfiguration>();
    m_->include_debug_files = true;
    m_->include_app_data = true;
}

// The timers stop first, because their callbacks use the state that is taken apart below. Cleanup
// then deletes a created file that the host has not moved away.
SupportFileGenerator::~SupportFileGenerator() {
    m_->tmrStartAsyncGenerate.Disable();
    m_->tmrStartAsyncTransmit.Disable();
    Cleanup();
    m_->files.clear();
    m_->registry_keys.clear();
    // A host may keep the record; it must not keep our user interface, which goes now.
    m_->user->SetUserInterface(nullptr);
    m_->user.reset();
    m_->configuration.reset();
}

void SupportFileGenerator::InitNew() {
    m_->configuration->SetConfigFileURL(DefaultConfigLocation());
    m_->config_file_section.clear();
    m_->email_subject = kDefaultEmailSubject;
}

// A property missing from the bag gets the same default that InitNew sets. This matches Save,
// which leaves defaults out, so the two must change together.
void SupportFileGenerator::Load(PropertyBag& bag) {
    m_->configuration->SetConfigFileURL(
        bag.ReadProperty("CfgFileURL").value_or(DefaultConfigLocation()));
    m_->config_file_section = bag.ReadProperty("CfgFileSection").value_or("");
    m_->email_subject = bag.ReadProperty("EmailTitle").value_or(kDefaultEmailSubject);
}

// Because a default address is not stored, a later Load takes it from the settings of that time:
// if config_host has changed by then, the component follows it. An address that differs from the
// default is stored and stays.
void SupportFileGenerator::Save(PropertyBag& bag) const {
    // Like the host's property storage: a value equal to its default is not stored.
    const auto write = [&bag](const char* key, const std::string& value, const std::string& def) {
        if (value != def) bag.WriteProperty(key, value);
    };
    write("CfgFileURL", m_->configuration->ConfigFileURL(), DefaultConfigLocation());
    write("CfgFileSection", m_->config_file_section, "");
    write("EmailTitle", m_->email_subject, kDefaultEmailSubject);
}

void SupportFileGenerator::SetEventSink(SupportFileGeneratorEvents* sink) { m_->sink = sink; }
// True while a timer still has a build or a transmission to start; the host's event loop has to
// keep running until then for that work to happen.
bool SupportFileGenerator::PendingWork() const {
    return m_->tmrStartAsyncGenerate.Enabled() || m_->tmrStartAsyncTransmit.Enabled();
}

std::string SupportFileGenerator::Filename() const { return m_->filename; }
bool SupportFileGenerator::RaiseErrors() const { return m_->raise_errors; }
// The user record gets the same choice, so that it and the component report errors alike.
void SupportFileGenerator::SetRaiseErrors(bool value) {
    m_->raise_errors = value;
    m_->user->SetRaiseErrors(value);
}
std::string SupportFileGenerator::ConfigFileSection() const { return m_->config_file_section; }
void SupportFileGenerator::SetConfigFileSection(const std::string& value) {
    m_->config_file_section = value;
}
std::string SupportFileGenerator::ConfigFileSectionSeparator() const { return "="; }
void SupportFileGenerator::SetConfigFileSectionSeparator(const std::string&) {}
std::string SupportFileGenerator::ConfigFileURL() const {
    return m_->configuration->ConfigFileURL();
}
void SupportFileGenerator::SetConfigFileURL(const std::string& value) {
    m_->configuration->SetConfigFileURL(value);
}
bool SupportFileGenerator::IncludeDebugFiles() const { return m_->include_debug_files; }
// Switching the group off also takes its files out of the plan already shown; switching it on only
// sets the flag. SetIncludeAppData works the same way.
void SupportFileGenerator::SetIncludeDebugFiles(bool value) {
    m_->include_debug_files = value;
    if (!value) DropFromShownPlan(*m_, SupportFileGroup::DebugFiles);
}
bool SupportFileGenerator::IncludeAppData() const { return m_->include_app_data; }
void SupportFileGenerator::SetIncludeAppData(bool value) {
    m_->include_app_data = value;
    if (!value) DropFromShownPlan(*m_, SupportFileGroup::ApplicationData);
}
std::string SupportFileGenerator::CreatedFile() const { return m_->created_file; }

std::string SupportFileChecksum(const std::string& Filename) { return platform::FileSha256(Filename); }

namespace {

// The leading slash joins the name to the folder, which is used as it comes.
constexpr const char* kKeptNoteName = "/last-support-file";
constexpr std::size_t kKeptNoteLimit = 64 * 1024;

}  // namespace

// Returns false when there is no private folder or the write fails. The note is the path and a
// line feed, readable and writable by its owner alone (0600).
bool NoteKeptSupportFile(const std::string& Path) {
    const std::string folder = platform::PrivateStateFolder();
    return !folder.empty() && platform::WriteFileAtomically(folder + kKeptNoteName, Path + "\n", 0600);
}

// Gives back the text before the first line feed, or the whole note if it has none. No folder, or
// a note that can't be read within the limit, gives an empty string.
std::string LastKeptSupportFile() {
    const std::string folder = platform::PrivateStateFolder();
    std::string note;
    if (folder.empty() || !platform::ReadWholeFile(folder + kKeptNoteName, note, kKeptNoteLimit)) return "";
    return note.substr(0, note.find('\n'));
}

// Hashing reads the whole file, so the result is cached with the file's identity. A change of
// path, device, inode, size or modification time makes the next call hash again. Without a created
// file, or when it is not a regular file, the answer is empty and the cache is left alone.
std::string SupportFileGenerator::SupportFileSHA256() const {
    auto& cached = m_->checksum;
    const std::string& path = m_->created_file;
    platform::FileInfo info;
    if (path.empty() || !platform::InspectRegularFile(path, info)) return "";
    const bool same = cached.path == path && cached.info.device == info.device &&
                      cached.info.inode == info.inode && cached.info.size == info.size &&
                      cached.info.modified == info.modified;
    if (!same) cached = {path, info, platform::FileSha256(path)};
    return cached.hex;
}
std::int32_t SupportFileGenerator::FileCount() const {
    return static_cast<std::int32_t>(m_->files.size());
}
std::string SupportFileGenerator::SentFile() const { return m_->sent_file; }
std::int32_t SupportFileGenerator::SupportFileSize() const { return m_->support_file_size; }
std::shared_ptr<CSupportUserInfo> SupportFileGenerator::SupportUserInfo() const {
    return m_->user;
}
std::string SupportFileGenerator::EmailSupportID() const { return m_->email_support_id; }
void SupportFileGenerator::SetEmailSupportID(const std::string& value) {
    m_->email_support_id = value;
}
std::string SupportFileGenerator::EmailSubject() const { return m_->email_subject; }
void SupportFileGenerator::SetEmailSubject(const std::string& value) { m_->email_subject = value; }
std::string SupportFileGenerator::EmailBody() const { return m_->email_body; }
void SupportFileGenerator::SetEmailBody(const std::string& value) { m_->email_body = value; }

cSupportConfiguration& SupportFileGenerator::Configuration() { return *m_->configuration; }
const cSupportConfiguration& SupportFileGenerator::Configuration() const {
    return *m_->configuration;
}

// Only sets a flag. A running upload learns of it at its next progress report, through
// RaiseTransmissionProgress.
void SupportFileGenerator::CancelOperation() { m_->cancel = true; }

// Takes the speed as kilobits per second: 1,000,000 bytes are 1000 kilobytes, a speed value of 56
// gives 7 kilobytes per second, and 142.86 seconds become 143.
std::int32_t EstimateTransferSeconds(double bytes, ConnectionSpeeds speed) {
    const double kilobytes = bytes * 0.001;
    const double kilobytes_per_second = static_cast<double>(speed) * 0.125;
    // A floating-point division by zero would give infinity or NaN, which does not fit the integer
    // result, so it is thrown as an error, whatever RaiseErrors says.
    if (kilobytes_per_second == 0.0) {
        throw SupportFileException(kErrDivisionByZero,
                                   "SupportFileGenerator.EstimateTransferTime",
                                   "Division by zero");
    }
    return text::RoundHalfEven(kilobytes / kilobytes_per_second);
}

std::int32_t SupportFileGenerator::EstimateTransferTime(ConnectionSpeeds eForConnection) const {
    return EstimateTransferSeconds(static_cast<double>(m_->support_file_size), eForConnection);
}

void SupportFileGenerator::Cleanup() {
    m_->cancel = false;
    ClearFiles();
    ClearRegistryKeys();
    m_->RemoveCreatedFile();
}

// The name is needed for the deletion, so it is cleared afterwards.
void SupportFileGenerator::State::RemoveCreatedFile() {
    if (!created_file.empty()) platform::DeleteFileQuiet(created_file);
    ReleaseCreatedFile();
}

// Forgets the file without deleting it, and closes the handle held on it. SaveTo calls this after
// a successful move; -1 marks that no handle is held.
void SupportFileGenerator::State::ReleaseCreatedFile() {
    created_file.clear();
    platform::CloseReadFile(created_held);
    created_held = -1;
}

// Throws when the host wants errors raised, else returns false. A caller therefore still needs its
// own return after Fail for the quiet case.
bool SupportFileGenerator::Fail(std::int32_t number, const std::string& method,
                                const std::string& description) {
    if (m_->raise_errors) {
        throw SupportFileException(number, "SupportFileGenerator." + method, description);
    }
    return false;
}

// Keys match in any letter case and other keys are skipped. A key that occurs twice overwrites the
// earlier value, and one that is absent leaves the current value as it was.
void SupportFileGenerator::ApplySupportInfoText(const std::string& info) {
    text::ForEachKeyValueLine(info, [this](const text::KeyValueLine& line) {
        if (text::EqualsNoCase(line.key, "[Support ID]")) {
            m_->email_support_id = line.value;
        } else if (text::EqualsNoCase(line.key, "[email subject]")) {
            m_->email_subject = line.value;
        } else if (text::EqualsNoCase(line.key, "[email body]")) {
            m_->email_body = text::DecodeControlChars(line.value);
        }
    });
}

// The flag is read after the event, so a CancelOperation called inside the host's handler already
// stops the upload at this report.
void SupportFileGenerator::RaiseTransmissionProgress(float Progress, bool& Cancel) {
    m_->Events().TransmissionProgress(Progress, m_->cancel);
    Cancel = m_->cancel;
}

// Turns the uploader's whole percent into the component's event; SendSupportFile passes it on as
// its progress callback.
void TransmissionProgressRelay(std::int16_t Percent, SupportFileGenerator& Component,
                               bool& Cancel) {
    Component.RaiseTransmissionProgress(static_cast<float>(Percent), Cancel);
}

}  // namespace twsupport
