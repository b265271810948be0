#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "component/generator_state.h"
#include "platform/archive/archive.h"
#include "platform/files/files.h"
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
    if (!folder.empty() && (folder.back() == '/' || (folder.back() == '\\' &&
                                                     platform::SystemPathSyntax().windows))) {
        return folder + rest;
    }
    return folder + "/" + rest;
}

bool IsExcludedKind(const std::string& path) {
    const std::string ext = text::ToUpperAscii(platform::GetExtension(path));
    return ext == "WAV" || ext == "MP3" || ext == "MP2" || ext == "WMA" || ext == "OGG";
}

// The folder that the information text used to be written to, shared by every run.
std::string SharedInfoFolder() {
    const std::string common = platform::GetSpecialFolder(platform::kCommonAppDataFolder);
    return common.empty() ? std::string() : JoinPath(common, "Tarnwell/Support File");
}

// The information text of one run, in a private folder of that run, so that no other run
// (another user's, another application's, this user's) can replace or read it.
struct RunInfoText {
    std::string folder;
    int folder_held = -1;
    std::string path;
    platform::FileInfo written;
    int held = -1;  // the text's own descriptor: no other file can take its inode meanwhile

    RunInfoText() = default;
    RunInfoText(const RunInfoText&) = delete;
    RunInfoText& operator=(const RunInfoText&) = delete;
    // It holds personal data: it goes however the build ends, a handler's throw too.
    ~RunInfoText() { Remove(); }
    void Remove() {
        if (held >= 0) platform::CloseReadFile(held);
        held = -1;
        if (!folder.empty() || folder_held >= 0) platform::RemoveRunFolder(folder, folder_held);
        folder.clear();
        folder_held = -1;
    }
};

// Writes SupportInfo.txt into a fresh run folder in the first place that takes it: the
// shared application-data folder, the library's folder, then the user's own state folder.
// False when no place took it.
bool WriteSupportInfo(const std::string& content, RunInfoText& text) {
    std::vector<std::string> places;
    if (const std::string shared = SharedInfoFolder();
        !shared.empty() && platform::CreatePath(shared)) {
        places.push_back(shared);
    }
    places.push_back(platform::LibraryFolder());
    places.push_back(platform::PrivateStateFolder());

    for (const auto& place : places) {
        if (place.empty()) continue;
        text.folder = platform::MakeRunFolder(place, text.folder_held);
        if (text.folder.empty()) continue;
        text.path = JoinPath(text.folder, text::kSupportInfoName);
        if (platform::WriteFileAtomically(text.path, content, 0600, &text.written, &text.held))
            return true;
        text.Remove();
    }
    text.path.clear();
    return false;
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
        std::vector<std::string> drives = platform::GetDrivesOfType(platform::kFixedDrive);
        for (auto& ram : platform::GetDrivesOfType(platform::kRamDrive)) {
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
        // Not the texts of runs (other runs', going on now, or the one place that earlier
        // versions shared): what the plan shows and the build packs must be the same.
        const std::string shared_info = SharedInfoFolder();
        const std::string runs = JoinPath(shared_info, platform::kRunFolderPrefix);
        const std::string earlier = JoinPath(shared_info, text::kSupportInfoName);
        const auto of_a_run = [&](const std::string& file) {
            return !shared_info.empty() &&
                   (file.compare(0, runs.size(), runs) == 0 || file == earlier);
        };
        for (const auto id : {platform::kAppDataFolder, platform::kCommonAppDataFolder}) {
            const std::string base = platform::GetSpecialFolder(id);
            if (base.empty()) continue;  // never the file system's root instead
            const auto listing = platform::ListFiles(JoinPath(base, "Tarnwell"), "*.*", false);
            if (platform::IsListEmpty(listing)) continue;
            for (const auto& file : listing) {
                if (IsExcludedKind(file) || of_a_run(file)) continue;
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
    // The address is encoded by the details' own lines; the other four go on one line each.
    CSupportUserInfo details = *m.user;
    details.SetContactName(text::OnOneLine(details.ContactName()));
    details.SetCompany(text::OnOneLine(details.Company()));
    details.SetEmail(text::OnOneLine(details.Email()));
    details.SetTelephone(text::OnOneLine(details.Telephone()));
    return text::SupportInfoFileContent(text::ComposeSupportInfoText(
        details.FullInformation(), m.email_support_id, m.email_subject, m.email_body));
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

// The build's words for rules that cannot be used.
std::string RedactionFailure(const std::string& error) {
    return "The support file was not made: the redaction rules of " + error + ".";
}

// Why an entry that was to go in was left out, for the user.
std::string LeftOutReason(int error) {
    switch (error) {
        case 0: return "it is no longer a regular file";
        case ENOENT: return "it is no longer there";
        case platform::kReplacedError: return "it was replaced by another file";
        default: break;
    }
    return "it could not be read (" + std::error_code(error, std::generic_category()).message() +
           ")";
}

void ReportLeftOut(SupportFileGenerator::State& m,
                   const std::vector<platform::LeftOutFile>& files) {
    for (const auto& file : files) {
        if (!file.path.empty())
            m.Events().CreationItemLeftOut(file.member, file.path, LeftOutReason(file.error));
    }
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
    State& m = *m_;
    std::string redaction_source;
    std::string redaction_error;
    const auto redactor = LoadRedactor(redaction_source, redaction_error);
    m.plan_error = redaction_error.empty() ? std::string() : RedactionFailure(redaction_error);
    const bool redacting = redactor != nullptr;
    Collected c = CollectItems(m, "");
    platform::ZipWriter writer = SupportFileWriter();
    writer.reserved_member = text::kSupportInfoName;
    writer.redactor = redactor;
    writer.found_items = std::move(c.found);
    const std::string info = ComposedInfoText(m);

    std::vector<SupportFileEntry> entries;
    State::ShownPlan shown;
    bool info_listed = false;
    auto list_info = [&] {
        shown.info_at = shown.files.size();
        SupportFileEntry entry;
        entry.member = text::kSupportInfoName;
        entry.size = info.size();
        entry.group = SupportFileGroup::InformationText;
        entry.stored = !platform::WouldDeflate(info, info.size(), writer);
        entries.push_back(std::move(entry));
        info_listed = true;
    };
    for (auto& planned : platform::PlanZipArchive(c.items, writer).files) {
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
        shown.groups.push_back(entry.group);
        entries.push_back(std::move(entry));
        shown.files.push_back(std::move(planned));
    }
    if (!info_listed) list_info();
    m.shown_plan = std::move(shown);
    if (redacting) {
        SupportFileEntry report;
        report.member = platform::kRedactionsName;
        report.group = SupportFileGroup::InformationText;
        entries.push_back(std::move(report));
    }
    return entries;
}

std::string SupportFileGenerator::PlanError() const { return m_->plan_error; }

void DropFromShownPlan(SupportFileGenerator::State& m, SupportFileGroup group) {
    if (!m.shown_plan) return;
    auto& shown = *m.shown_plan;
    std::size_t kept = 0;
    const std::size_t info_at = shown.info_at;
    for (std::size_t i = 0; i < shown.files.size(); ++i) {
        if (shown.groups[i] == group) {
            if (i < info_at) --shown.info_at;
            continue;
        }
        if (kept != i) {
            shown.files[kept] = std::move(shown.files[i]);
            shown.groups[kept] = shown.groups[i];
        }
        ++kept;
    }
    shown.files.resize(kept);
    shown.groups.resize(kept);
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
    if (!platform::ReadFileHead(entry.source, content, limit)) return "";
    if (!entry.scrubbed) return content;
    std::string source;
    std::string error;
    const auto redactor = LoadRedactor(source, error);
    if (!redactor) return error.empty() ? content : std::string();
    // Whole lines only: the rest of a line cut at the limit could hold a secret's start.
    if (static_cast<double>(content.size()) < platform::GetFileSize(entry.source)) {
        const bool utf16 = content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE';
        const std::string_view body = std::string_view(content).substr(utf16 ? 2 : 0);
        const std::size_t cut = redactor->SafeCut(
            body, body.size(), utf16 ? text::Redactor::Form::Utf16Le : text::Redactor::Form::Bytes);
        content.resize(cut == 0 ? 0 : cut + (utf16 ? 2 : 0));
    }
    std::string scrubbed;
    text::RedactionCounts counts;
    if (redactor->Apply(content, scrubbed, counts)) content = std::move(scrubbed);
    return content.substr(0, limit);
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
    // A plan binds this build only; the next one lists again unless the host plans again.
    std::optional<State::ShownPlan> shown = std::exchange(m.shown_plan, std::nullopt);

    std::string redaction_source;
    std::string redaction_error;
    const auto redactor = LoadRedactor(redaction_source, redaction_error);
    if (!redaction_error.empty()) {
        m.Events().CreationError(sfgfUserCancelled, RedactionFailure(redaction_error));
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

    RunInfoText info_text;
    if (!WriteSupportInfo(ComposedInfoText(m), info_text)) {
        // Without its information text an archive is no support file.
        m.Events().CreationError(sfgfUserCancelled,
                                 std::string("The information text ") + text::kSupportInfoName +
                                     " could not be written to any of its folders, so no "
                                     "support file was built.");
        return sfgfUserCancelled;
    }
    const std::string& info_path = info_text.path;

    SupportFileGenerateStatus status;
    {
        platform::ZipWriter writer = SupportFileWriter();
        writer.reserved_path = info_path;
        writer.reserved_device = info_text.written.device;
        writer.reserved_inode = info_text.written.inode;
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
        // The plan the user was shown, else the one that stands now; less what the user took
        // out, never the information text.
        platform::ArchivePlan plan;
        std::vector<SupportFileGroup> groups;
        if (shown) {
            platform::PlannedFile info;
            info.path = info_path;
            info.member = text::kSupportInfoName;
            info.size = info_text.written.size;
            info.mtime = info_text.written.modified;
            info.written = std::make_shared<const platform::FileInfo>(info_text.written);
            plan.files = std::move(shown->files);
            groups = std::move(shown->groups);
            plan.files.insert(plan.files.begin() + static_cast<std::ptrdiff_t>(shown->info_at),
                              std::move(info));
            groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(shown->info_at),
                          SupportFileGroup::InformationText);
        } else {
            Collected collected = CollectItems(m, info_path);
            writer.found_items = std::move(collected.found);
            plan = platform::PlanZipArchive(collected.items, writer);
            for (const auto& file : plan.files) groups.push_back(collected.groups[file.item]);
            ReportLeftOut(m, plan.left_out);
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < plan.files.size(); ++i) {
            const bool info = groups[i] == SupportFileGroup::InformationText;
            if (!info && m.excluded.count(plan.files[i].path) != 0) continue;
            plan.files[i].redact = redactor != nullptr && !info;
            if (kept != i) plan.files[kept] = std::move(plan.files[i]);
            ++kept;
        }
        plan.files.resize(kept);
        const std::int16_t built = platform::BuildZipArchive(archive, plan, writer);
        ReportLeftOut(m, writer.left_out);
        if (built == 0) {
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
