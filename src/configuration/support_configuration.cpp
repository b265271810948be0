#include "twsupport/support_configuration.h"

#include "twsupport/settings.h"

namespace twsupport {

cSupportConfiguration::cSupportConfiguration()
    : config_file_url_("http://" + CurrentSettings().config_host + "/support/support.cfg") {}

void cSupportConfiguration::ReadSupportCFGInfo() {}
enGetSupportConfigResult cSupportConfiguration::DownloadSupportCfgInfo(bool) {
    return gscrNoInternet;
}
std::string cSupportConfiguration::GetSetting(const std::string&, const std::string& d) const {
    return d;
}
std::string cSupportConfiguration::EmailServer() const { return ""; }
bool cSupportConfiguration::IsTWQUIDBlocked(const std::string&) const { return false; }
bool cSupportConfiguration::IsEmailAddressBlocked(const std::string&) const { return false; }
std::string cSupportConfiguration::SupFileUploadServer() const { return ""; }
std::string cSupportConfiguration::SupFileUploadPath(const std::string&) const { return ""; }
std::string cSupportConfiguration::SupFileDownloadPath(const std::string&) const { return ""; }
std::int32_t cSupportConfiguration::SupFileWarningSize() const { return 0; }
std::int32_t cSupportConfiguration::SupFileMaxSize() const { return 0; }
std::string cSupportConfiguration::SupFileNotifyURL() const { return ""; }
std::string cSupportConfiguration::SupFileNotifyEmailAddress() const { return ""; }
std::string cSupportConfiguration::SupFileNotifyEmailName() const { return ""; }
void cSupportConfiguration::SetConfigurationText(const std::string& text) { text_ = text; }
std::string cSupportConfiguration::CacheFolder() { return ""; }

}  // namespace twsupport
