#pragma once

#include <cstdint>
#include <string>

#include "twsupport/enums.h"
#include "twsupport/export.h"

namespace twsupport {

// The support configuration published on the maker's web server: upload places, limits,
// notification targets and block lists. Construction loads the local cache.
class TWSUPPORT_API cSupportConfiguration {
public:
    cSupportConfiguration();

    const std::string& ConfigFileURL() const { return config_file_url_; }
    void SetConfigFileURL(std::string url) { config_file_url_ = std::move(url); }

    // Loads the cached text, when there is one.
    void ReadSupportCFGInfo();
    // Fetches ConfigFileURL unless it was downloaded already and ForceDownload is false.
    enGetSupportConfigResult DownloadSupportCfgInfo(bool ForceDownload);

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
    // Makes `text` the configuration, normalising its line ends; for hosts that get the
    // configuration another way, and for tests.
    void SetConfigurationText(const std::string& text);

    // The folder of the cache file TWSupport.cfg ("" when none can be had).
    static std::string CacheFolder();

private:
    std::string config_file_url_;
    std::string text_;
    bool loaded_ = false;
    bool downloaded_ = false;
};

}  // namespace twsupport
