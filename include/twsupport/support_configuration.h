#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twsupport/enums.h"
#include "twsupport/export.h"

namespace twsupport {

// Where the configuration text in force came from. It decides where the logins may go: a
// configuration that can have been forged on the way names no host for them (see the
// settings upload_login_hosts and mail_login_hosts).
enum class ConfigurationOrigin {
    None,     // no text yet
    Host,     // given by the host (SetConfigurationText)
    Https,    // downloaded over HTTPS with a verified certificate, every redirect included
    Http,     // downloaded without TLS (all or part of the way)
    Unknown,  // a cache that does not show that it came over verified HTTPS
};

// The support configuration published on the maker's web server: upload places, limits,
// notification targets and block lists. Construction loads the local cache. Used on one
// thread at a time; the getters read the text in force afresh on every call.
class TWSUPPORT_API cSupportConfiguration {
public:
    // ConfigFileURL becomes "https://" + Settings::config_host + "/support/support.cfg";
    // then the cache is loaded.
    cSupportConfiguration();

    const std::string& ConfigFileURL() const { return config_file_url_; }
    // Loads and downloads nothing.
    void SetConfigFileURL(std::string url) { config_file_url_ = std::move(url); }

    // Loads the cache file TWSupport.cfg, when one with content is found: in the common
    // application-data folder's "Tarnwell/Support File", else in the library's folder, else
    // in the user's private state folder. Afterwards the object counts as not downloaded.
    void ReadSupportCFGInfo();
    // Fetches ConfigFileURL unless it was downloaded already and ForceDownload is false. On
    // success the text is in force and replaces the cache file (written whole or not at all;
    // a cache that cannot be written is ignored); after a verified HTTPS download
    // TWSupport.origin beside it holds "https " and the SHA-256 of the cache's bytes, which
    // is how a later load knows that those bytes came that way. gscrSupportCFGFileNotFound when the address
    // cannot be opened or marks a missing file, gscrNoInternet when there is no network
    // service; on failure the text, the flags and the cache stay as they were, and
    // DownloadFailure says why when the cause is known.
    enGetSupportConfigResult DownloadSupportCfgInfo(bool ForceDownload);
    // Why the last download failed, when that is known: a refused secure connection (a
    // certificate that cannot be verified, an unusable CA file), no connection, an HTTP
    // error status; "" otherwise.
    const std::string& DownloadFailure() const { return download_failure_; }

    std::string GetSetting(const std::string& SettingName, const std::string& Default = "") const;
    std::string EmailServer() const;
    bool IsTWQUIDBlocked(const std::string& TWQUID) const;
    bool IsEmailAddressBlocked(const std::string& EmailAddress) const;
    std::string SupFileUploadServer() const;
    std::string SupFileUploadPath(const std::string& ProductName) const;
    std::string SupFileDownloadPath(const std::string& ProductName) const;
    std::int32_t SupFileWarningSize() const;
    std::int32_t SupFileMaxSize() const;
    std::string SupFileNotifyURL() const;
    std::string SupFileNotifyEmailAddress() const;
    std::string SupFileNotifyEmailName() const;

    // The text in force (line ends CR LF) and the state flags.
    const std::string& ConfigurationText() const { return text_; }
    bool Loaded() const { return loaded_; }
    bool Downloaded() const { return downloaded_; }
    // Where the text in force came from; a cache keeps the origin of its download.
    ConfigurationOrigin Origin() const { return origin_; }
    // True when the text can be trusted to name the servers the logins go to.
    bool NamesLoginHosts() const {
        return origin_ == ConfigurationOrigin::Host || origin_ == ConfigurationOrigin::Https;
    }
    // Makes `text` the configuration, normalising its line ends; for hosts that get the
    // configuration another way, and for tests.
    void SetConfigurationText(const std::string& text);

    // The cache file that this object last loaded or wrote ("" when none).
    const std::string& CacheFile() const { return cache_file_; }
    // The folders that may hold TWSupport.cfg, in the order in which they are tried (the
    // common one is created when missing; folders that cannot be had are left out).
    static std::vector<std::string> CacheFolders();

private:
    std::string config_file_url_;
    std::string text_;
    std::string cache_file_;
    std::string download_failure_;
    ConfigurationOrigin origin_ = ConfigurationOrigin::None;
    bool loaded_ = false;
    bool downloaded_ = false;
};

}  // namespace twsupport
