#include "twsupport/support_configuration.h"

#include "configuration/configuration_text.h"
#include "platform/files/files.h"
#include "platform/internet/internet.h"
#include "text/text_functions.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

constexpr const char* kCacheFileName = "TWSupport.cfg";
constexpr const char* kCacheSubfolder = "/Tarnwell/Support File";
// A normalised text may hold twice the bytes that a fetch returns (LF becomes CR LF).
constexpr std::size_t kCacheLimit = 2 * platform::kFetchLimit + 2;
// Not personal data, and shared by every user of the machine.
constexpr unsigned kCacheMode = 0644;

std::string CacheFileIn(const std::string& folder) { return folder + "/" + kCacheFileName; }

// Beside the cache: "https " and the SHA-256 of the cache file's content, written after a
// download that came over verified HTTPS. Bound to the content, it cannot vouch for a copy
// that another download (of another process, without TLS) put in its place.
constexpr const char* kOriginFileName = "TWSupport.origin";
constexpr const char* kVerifiedMark = "https ";

std::string OriginFileFor(const std::string& cache_file) {
    return platform::GetFolder(cache_file, true) + kOriginFileName;
}

std::string ContentDigest(const std::string& content) {
    platform::Sha256 digest;
    digest.Update(content.data(), content.size());
    return digest.ok() ? digest.Hex() : "";
}

ConfigurationOrigin CachedOrigin(const std::string& cache_file, const std::string& content) {
    std::string mark;
    const std::string digest = ContentDigest(content);
    if (digest.empty() || !platform::ReadWholeFile(OriginFileFor(cache_file), mark, 256) ||
        mark != kVerifiedMark + digest + "\n") {
        return ConfigurationOrigin::Unknown;
    }
    return ConfigurationOrigin::Https;
}

}  // namespace

cSupportConfiguration::cSupportConfiguration()
    : config_file_url_("https://" + CurrentSettings().config_host + "/support/support.cfg") {
    ReadSupportCFGInfo();
}

std::vector<std::string> cSupportConfiguration::CacheFolders() {
    std::vector<std::string> folders;
    const std::string common = platform::GetSpecialFolder(platform::kCommonAppDataFolder);
    if (!common.empty()) {
        const std::string folder = common + kCacheSubfolder;
        // A shared folder that another user can write is theirs to fill: not a cache.
        if (platform::CreatePath(folder) && platform::OthersCannotWrite(common, kCacheSubfolder)) {
            folders.push_back(folder);
        }
    }
    if (std::string library = platform::LibraryFolder(); !library.empty()) {
        folders.push_back(std::move(library));
    }
    // Never lose the cache when neither shared place can take it.
    if (std::string own = platform::PrivateStateFolder(); !own.empty()) {
        folders.push_back(std::move(own));
    }
    return folders;
}

void cSupportConfiguration::ReadSupportCFGInfo() {
    // The first cache with content, in the places' order: the shared ones are the
    // machine's, and the user's own folder counts only when neither of them holds a copy.
    std::string file;
    for (const std::string& folder : CacheFolders()) {
        const std::string candidate = CacheFileIn(folder);
        if (platform::GetFileSize(candidate) > 0) {
            file = candidate;
            break;
        }
    }
    if (file.empty()) return;
    std::string content;
    // A cache with a size that cannot be read leaves everything as it was.
    if (platform::ReadWholeFile(file, content, kCacheLimit) && !content.empty()) {
        text_ = configuration::NormaliseLineEnds(content);
        loaded_ = true;
        downloaded_ = false;
        cache_file_ = file;
        origin_ = CachedOrigin(file, content);
    }
}

enGetSupportConfigResult cSupportConfiguration::DownloadSupportCfgInfo(bool ForceDownload) {
    if (!ForceDownload && downloaded_) return gscrOK;
    const std::vector<std::string> folders = CacheFolders();

    std::string fetched;
    platform::FetchReport report;
    const std::int32_t result = platform::FetchUrlText(config_file_url_, fetched, report);
    download_failure_ = report.refusal;
    if (result == 4) return gscrSupportCFGFileNotFound;
    if (result != 0) return gscrNoInternet;

    text_ = configuration::NormaliseLineEnds(fetched);
    origin_ = report.verified ? ConfigurationOrigin::Https : ConfigurationOrigin::Http;
    cache_file_.clear();  // until a place takes the new text
    const std::string content = text_ + "\r\n";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string file = CacheFileIn(folders[i]);
        if (platform::WriteFileAtomically(file, content, kCacheMode)) {
            // Copies in the places before belong to every user of the machine: they stay.
            cache_file_ = file;
            // Without the mark the cache counts as of unknown origin, which is safe.
            if (report.verified) {
                (void)platform::WriteFileAtomically(
                    OriginFileFor(file), kVerifiedMark + ContentDigest(content) + "\n", kCacheMode);
            }
            break;
        }
    }
    loaded_ = true;
    downloaded_ = true;
    return gscrOK;
}

void cSupportConfiguration::SetConfigurationText(const std::string& text) {
    text_ = configuration::NormaliseLineEnds(text);
    loaded_ = true;
    downloaded_ = false;
    origin_ = ConfigurationOrigin::Host;
}

std::string cSupportConfiguration::GetSetting(const std::string& SettingName,
                                              const std::string& Default) const {
    if (SettingName.empty()) return "";
    // The default applies only when the name occurs nowhere, not even inside another key.
    if (text::FindNoCase(text_, SettingName) == std::string::npos) return Default;
    return configuration::FindSetting(text_, SettingName, "=", false, "\r\n");
}

std::string cSupportConfiguration::EmailServer() const {
    return GetSetting("SupportFile.Server.Email", "");
}

bool cSupportConfiguration::IsTWQUIDBlocked(const std::string& TWQUID) const {
    const std::string id = text::ToLowerLatin1(text::TrimSpaces(TWQUID));
    for (const std::string& entry :
         configuration::SplitBlockList(GetSetting("blocked.twquids", ""))) {
        if (text::ToLowerLatin1(entry) == id) return true;
    }
    return false;
}

bool cSupportConfiguration::IsEmailAddressBlocked(const std::string& EmailAddress) const {
    const std::string address = text::ToLowerLatin1(text::TrimSpaces(EmailAddress));
    for (const std::string& entry :
         configuration::SplitBlockList(GetSetting("blocked.emailaddresses", ""))) {
        switch (configuration::MatchLikePattern(address, text::ToLowerLatin1(entry))) {
            case configuration::PatternResult::Match: return true;
            case configuration::PatternResult::Malformed: return false;
            case configuration::PatternResult::NoMatch: break;
        }
    }
    return false;
}

std::string cSupportConfiguration::SupFileUploadServer() const {
    return GetSetting("supportfile.server.ftp", "");
}

std::string cSupportConfiguration::SupFileUploadPath(const std::string& ProductName) const {
    return GetSetting("supportfile.location." + text::ToLowerAscii(ProductName), "");
}

std::string cSupportConfiguration::SupFileDownloadPath(const std::string& ProductName) const {
    return GetSetting("supportfile.locationurl." + text::ToLowerAscii(ProductName), "");
}

std::int32_t cSupportConfiguration::SupFileWarningSize() const {
    return text::RoundHalfEven(text::Val(GetSetting("supportfile.limits.warning", "")));
}

std::int32_t cSupportConfiguration::SupFileMaxSize() const {
    return text::RoundHalfEven(text::Val(GetSetting("supportfile.limits.max", "")));
}

std::string cSupportConfiguration::SupFileNotifyURL() const {
    return GetSetting("supportfile.UploadNotify.URL", "");
}

std::string cSupportConfiguration::SupFileNotifyEmailAddress() const {
    return GetSetting("supportfile.UploadNotify.EmailAddress", "");
}

std::string cSupportConfiguration::SupFileNotifyEmailName() const {
    return GetSetting("supportfile.UploadNotify.EmailName", "");
}

}  // namespace twsupport
