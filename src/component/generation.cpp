#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "component/generator_state.h"
#include "platform/files/files.h"
#include "platform/archive/archive.h"
#include "text/redaction.h"
#include "text/support_info.h"
#include "text/text_functions.h"
#include "twsupport/settings.h"
#include "twsupport/user_interface.h"

namespace twsupport {
namespace {

constexpr const char* kPromptTitle = "Generate Tarnwell Support File";
constexpr const char* kPrompt =
    "Please confirm your e-mail address\n\nIt is important that this is your current email "
    "address or replies from Technical Support will not reach you.";

std::string JoinPath(const std::string& folder, const std::string& rest) {
    if (!folder.empty() && folder.back() == '/') return folder + rest;
    return folder + "/" + rest;
}

bool IsExcludedKind(const std::string& path) {
    const std::string ext = text::ToUpperAscii(platform::GetExtension(path));
    return ext == "WAV" || ext == "MP3" || ext == "MP2" || ext == "WMA" || ext == "OGG";
}

// Writes SupportInfo.txt to the first place that takes it: the shared application-data
// folder, the library's folder, then the user's own state folder. Returns the path used,
// with the file as written in `written`; "" when no place took it.
std::string WriteSupportInfo(const std::string& content, platform::FileInfo& written,
                             int& held) {
    std::vector<std::string> folders;
    const std::string common = platform::GetSpecialFolder(platform::CSIDL_COMMON_APPDATA);
    if (!common.empty()) {
        const std::string folder = JoinPath(common, "Tarnwell/Support File");
        if (platform::CreatePath(folder)) folders.push_back(folder);
    }
    folders.push_back(platform::LibraryFolder());
    folders.push_back(platform::PrivateStateFolder());

    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const std::string path = JoinPath(folder, text::kSupportInfoName);
        // A stale text is replaced whole; it is never appended to.
        if (platform::GetFileSize(path) >= 0) platform::DeleteFileQuiet(path);
        if (platform::WriteFileAtomically(path, content, 0600, &written, &held)) return path;
    }
    return "";
}

// The items of a build in their order, each with its group. The information text stands
// after the host's files and registry exports; `info_path` "" leaves it out (a plan made
// before it is written), and `info_at` is where it goes. What listings find lies in
// folders that others may write to: `found`.
struct Collected {
    std::vector<std::string> items;
    std::vector<SupportFileGroup> groups;
    std::set<std::string> found;
    std::size_t info_at = 0;

    void Add(std::string item, SupportFileGroup group) {
        items.push_back(std::move(item));
        groups.push_back(group);
    }
};

Collected CollectItems(const SupportFileGenerator::State& m, const std::string& info_path) {
    Collected c;
    // The items stay apart: a Linux file name may hold the double quote that the item
    // list's quoting would take for the item's end.
    for (const auto& file : m.files) c.Add(file, SupportFileGroup::AddedByHost);
    for (const auto& entry : m.registry_keys) {
        const auto nul = entry.find('\0');
        c.Add(nul == std::string::npos ? std::string() : entry.substr(nul + 1),
              SupportFileGroup::RegistryExport);
    }
    c.info_at = c.items.size();
    if (!info_path.empty()) c.Add(info_path, SupportFileGroup::InformationText);

    if (m.include_debug_files) {
        std::vector<std::string> drives = platform::GetDrivesOfType(platform::DRIVE_FIXED);
        for (auto& ram : platform::GetDrivesOfType(platform::DRIVE_RAMDISK)) {
            drives.push_back(std::move(ram));
        }
        for (const auto& drive : drives) {
            for (const char* pattern :
                 {"*.????????.log", "*.dbg", "DebugFiles/*.????????.log", "DebugFiles/*.dbg"}) {
                c.Add(JoinPath(drive, pattern), SupportFileGroup::DebugFiles);
            }
        }
    }
    if (m.include_app_data) {
        for (const auto id : {platform::CSIDL_APPDATA, platform::CSIDL_COMMON_APPDATA}) {
            const std::string base = platform::GetSpecialFolder(id);
            if (base.empty()) continue;  // never the file system's root instead
            const auto listing = platform::ListFiles(JoinPath(base, "Tarnwell"), "*.*", false);
            if (platform::IsListEmpty(listing)) continue;
            for (const auto& file : listing) {
                if (IsExcludedKind(file)) continue;
                c.Add(file, SupportFileGroup::ApplicationData);
                c.found.insert(file);
            }
        }
    }
    return c;
}

platform::ZipWriter SupportFileWriter() {
    platform::ZipWriter writer;
    platform::ResetZipWriter(writer);
    platform::ApplySupportFileOptions(writer);
    return writer;
}

std::string ComposedInfoText(const SupportFileGenerator::State& m) {
    return text::SupportInfoFileContent(text::ComposeSupportInfoText(
        m.user->FullInformation(), m.email_support_id, m.email_subject, m.email_body));
}

// The rules of the `redact` setting, compiled; null when it is off. A rules file that cannot
// be read or holds a rule that does not compile is an error, never a silent skip.
std::shared_ptr<const text::Redactor> LoadRedactor(std::string& source, std::string& error) {
    const std::string setting = text::TrimSpaces(CurrentSettings().redact);
    source = setting;
    if (setting.empty() || text::EqualsNoCase(setting, "off")) return nullptr;
    const std::string home = platform::HomeFolder();
    std::vector<text::RedactionRule> rules;
    if (text::EqualsNoCase(setting, "builtin")) {
        source = "builtin";
        rules = text::BuiltinRedactionRules(home);
    } else {
        constexpr std::size_t kRulesLimit = 1024 * 1024;
        std::string content;
        if (!platform::ReadWholeFile(setting, content, kRulesLimit)) {
            error = "the rules file " + setting + " cannot be read";
            return nullptr;
        }
        if (!text::ParseRedactionRules(content, home, rules, error)) {
            error = setting + ", " + error;
            return nullptr;
        }
    }
    return text::Redactor::Compile(rules, error);
}

}  // namespace

const char* SupportFileGroupName(SupportFileGroup group) {
    switch (group) {
        case SupportFileGroup::InformationText: return "Information text";
        case SupportFileGroup::AddedByHost: return "Added by the application";
        case SupportFileGroup::RegistryExport: return "Registry keys";
        case SupportFileGroup::DebugFiles: return "Debug files";
        case SupportFileGroup::ApplicationData: return "Application data";
    }
    return "";
}

std::vector<SupportFileEntry> SupportFileGenerator::PlanSupportFile() {
    const State& m = *m_;
    std::string redaction_source;
    std::string redaction_error;
    const auto redactor = LoadRedactor(redaction_source, redaction_error);
    const bool redacting = redactor != nullptr;
    Collected c = CollectItems(m, "");
    platform::ZipWriter writer = SupportFileWriter();
    writer.reserved_member = text::kSupportInfoName;
    writer.redactor = redactor;
    writer.found_items = std::move(c.found);
    const std::string info = ComposedInfoText(m);

    std::vector<SupportFileEntry> entries;
    bool info_listed = false;
    auto list_info = [&] {
        SupportFileEntry entry;
        entry.member = text::kSupportInfoName;
        entry.size = info.size();
        entry.group = SupportFileGroup::InformationText;
        entry.stored = !platform::WouldDeflate(info, info.size(), writer);
        entries.push_back(std::move(entry));
        info_listed = true;
    };
    for (const auto& planned : platform::PlanZipArchive(c.items, writer).files) {
        if (!info_listed && planned.item >= c.info_at) list_info();
        SupportFileEntry entry;
        entry.member = planned.member;
        entry.source = planned.path;
        entry.size = planned.size;
        entry.group = c.groups[planned.item];
        std::string head;
        entry.stored = planned.store || !platform::ReadFileHead(planned.path, head, platform::kDecisionBytes) ||
                       !platform::WouldDeflate(head, planned.size, writer);
        entry.excluded = m.excluded.count(planned.path) > 0;
        entry.scrubbed = redacting && !head.empty() && !text::LooksBinary(head);
        entries.push_back(std::move(entry));
    }
    if (!info_listed) list_info();
    if (redacting) {
        SupportFileEntry report;
        report.member = platform::kRedactionsName;
        report.group = SupportFileGroup::InformationText;
        entries.push_back(std::move(report));
    }
    return entries;
}

bool SupportFileGenerator::ExcludeEntry(const std::string& source) {
    if (source.empty()) return false;
    m_->excluded.insert(source);
    return true;
}

void SupportFileGenerator::IncludeEntry(const std::string& source) { m_->excluded.erase(source); }

void SupportFileGenerator::ClearExclusions() { m_->excluded.clear(); }

std::string SupportFileGenerator::EntryContent(const SupportFileEntry& entry, std::size_t limit) const {
    if (entry.source.empty()) {
        // The texts the build writes: the information text now; the redaction report
        // exists only once the entries are scrubbed.
        return entry.member == text::kSupportInfoName ? ComposedInfoText(*m_).substr(0, limit)
                                                      : std::string();
    }
    std::string content;
    return platform::ReadFileHead(entry.source, content, limit) ? content : std::string();
}

bool IsValidEmailAddress(const std::string& address) {
    const auto at = address.find('@');
    return at != std::string::npos && at != 0 && address.find('.', at + 1) != std::string::npos;
}

float CreationProgressValue(std::int32_t current_item, std::int32_t item_count,
                            std::int32_t percent) {
    if (item_count == 0) return 0.0f;  // no major status yet: no defined progress
    const double count = static_cast<double>(item_count);
    const double value = std::floor((static_cast<double>(current_item) - 1.0) / count * 100.0) +
                         std::floor(static_cast<double>(percent) / count);
    return static_cast<float>(value);
}

void ReadMajorStatus(const std::string& item_text, std::int32_t& current_item,
                     std::int32_t& item_count) {
    const auto of = item_text.find(" of ");
    if (of == std::string::npos || of < 5) return;
    item_count = text::RoundHalfEven(text::Val(std::string_view(item_text).substr(of + 4)));
    current_item = text::RoundHalfEven(text::Val(std::string_view(item_text).substr(5, of - 5)));
}

SupportFileGenerateStatus SupportFileGenerator::GenerateSupportFile(bool Synchronous) {
    if (!m_->user->InfoSufficient(false)) return sfgfNoUserInfo;
    m_->RemoveCreatedFile();
    if (Synchronous) return BuildSupportFile();
    m_->tmrStartAsyncGenerate.Enable();
    return sfgfOK;
}

SupportFileGenerateStatus SupportFileGenerator::BuildSupportFile() {
    State& m = *m_;
    const std::string answer = m.ui->InputBox(kPrompt, kPromptTitle, m.user->Email());
    if (answer.empty()) return sfgfUserCancelled;
    if (!IsValidEmailAddress(answer)) {
        m.ui->ShowMessage("'" + answer + "' is not a valid email address",
                          CurrentSettings().app_title, MessageIcon::Exclamation, MessageButtons::OK);
        return sfgfNoUserInfo;
    }
    m.user->SetEmail(answer);
    m.Events().CreationStarted();

    std::string redaction_source;
    std::string redaction_error;
    const auto redactor = LoadRedactor(redaction_source, redaction_error);
    if (!redaction_error.empty()) {
        m.Events().CreationError(sfgfUserCancelled,
                                 "The support file was not made: the redaction rules of " +
                                     redaction_error + ".");
        return sfgfUserCancelled;
    }

    const std::string archive = platform::MakeTempFileName("", "ZIP", *m.ui);
    const double free_bytes = platform::FreeDiskSpace(platform::GetParentFolder(archive));
    if (static_cast<double>(m.support_file_size) > free_bytes) {
        m.Events().CreationError(
            sfgfNoTempFolder,
            "There is not enough disk space to build the zip file.\r\nPlease select a location "
            "with at least " +
                std::to_string(m.support_file_size) + " bytes free");
    }
    if (archive.empty()) {
        m.Events().CreationError(sfgfNoTempFolder,
                                 "Unable to determine a suitable temporary storage location");
        return sfgfNoTempFolder;
    }

    platform::FileInfo info_written;
    int info_held = -1;
    const std::string info_path = WriteSupportInfo(ComposedInfoText(m), info_written, info_held);
    if (info_path.empty()) {
        // Without its information text an archive is no support file.
        m.Events().CreationError(sfgfUserCancelled,
                                 std::string("The information text ") + text::kSupportInfoName +
                                     " could not be written to any of its folders, so no "
                                     "support file was built.");
        return sfgfUserCancelled;
    }
    // The text holds personal data: it goes however the build ends, a handler's throw too.
    // Held open until then, so that no other file can take its inode meanwhile.
    struct InfoTextRemover {
        const std::string& path;
        int held;
        ~InfoTextRemover() {
            if (platform::GetFileSize(path) >= 0) platform::DeleteFileQuiet(path);
            platform::CloseReadFile(held);
        }
    } remove_info_text{info_path, info_held};
    Collected collected = CollectItems(m, info_path);

    SupportFileGenerateStatus status;
    {
        platform::ZipWriter writer = SupportFileWriter();
        writer.reserved_path = info_path;
        writer.reserved_device = info_written.device;
        writer.reserved_inode = info_written.inode;
        writer.found_items = std::move(collected.found);
        writer.redactor = redactor;
        writer.redaction_source = redaction_source;
        writer.hold_archive = true;
        writer.ZipMajorStatus = [&m](std::string& item, std::int32_t&, std::int32_t& cancel) {
            ReadMajorStatus(item, m.current_item, m.item_count);
            cancel = m.cancel ? -1 : 0;
        };
        writer.ZipMinorStatus = [&m, packing = std::string()](std::string& name,
                                                               std::int32_t& percent,
                                                               std::int32_t& cancel) mutable {
            if (name != packing) {
                packing = name;
                m.Events().CreationItem(name);
            }
            const float progress = CreationProgressValue(m.current_item, m.item_count, percent);
            m.Events().CreationProgress(progress, m.cancel);
            cancel = m.cancel ? -1 : 0;
        };
        // The plan as it stands now, less what the user took out; never the information text.
        platform::ArchivePlan plan = platform::PlanZipArchive(collected.items, writer);
        std::erase_if(plan.files, [&](const platform::PlannedFile& file) {
            const bool info = collected.groups[file.item] == SupportFileGroup::InformationText;
            return !info && m.excluded.count(file.path) != 0;
        });
        for (auto& file : plan.files) {
            file.redact = redactor != nullptr &&
                          collected.groups[file.item] != SupportFileGroup::InformationText;
        }
        if (platform::BuildZipArchive(archive, plan, writer) == 0) {
            m.created_file = archive;
            m.created_held = writer.archive_held;
            // Taken while it was written: SupportFileSHA256 need not read it again.
            if (!writer.sha256.empty()) m.checksum = {archive, writer.archive_file, writer.sha256};
            m.Events().CreationFinished(archive);
            status = sfgfOK;
        } else {
            // A failure that is not the user's own still ends as cancelled, but says why.
            const std::string why = writer.cancelled || writer.last_error.empty()
                                        ? "The user cancelled the Support file creation"
                                        : writer.last_error;
            m.Events().CreationError(sfgfUserCancelled, why);
            status = sfgfUserCancelled;
        }
    }
    return status;
}

}  // namespace twsupport
