// The support configuration through the C interface.

#include "capi/handles.h"
#include "twsupport/support_configuration.h"

namespace twsupport::capi {

// The error record sits in the same object as the configuration because MakeHandle points the
// handle at this `errors` member. Both then live equally long, and the member has to keep its
// name.
struct Configuration {
    Errors errors;
    cSupportConfiguration config;
};

}  // namespace twsupport::capi

// This must stay at global scope, where it gives the C functions' handle type its body.
TWSUPPORT_CAPI_HANDLE(twsupport_configuration, twsupport::capi::Configuration);

using twsupport::capi::Bool;
using twsupport::capi::Call;
using twsupport::capi::CallString;
using twsupport::capi::CallValue;
using twsupport::capi::CBool;
using twsupport::capi::Configuration;
using twsupport::capi::Text;

namespace {

// A const handle protects just its two pointers, so the error record and the configuration behind
// them stay writable. What `work` returns is dropped; an answer has to go through an out pointer.
// A null handle gives TWSUPPORT_ERR_INVALID_ARGUMENT, with no record to hold a text.
template <class Work>
int Method(const twsupport_configuration* handle, Work&& work) noexcept {
    return Call(handle, [&](Configuration& c) { work(c.config); });
}

// The caller frees the copy with twsupport_free. Null means a null handle or a failure; an empty
// text comes back as an allocated empty string, so the two stay distinct.
template <class Work>
char* String(const twsupport_configuration* handle, Work&& work) noexcept {
    return CallString(handle, [&](Configuration& c) { return work(c.config); });
}

template <class Work>
int Number(const twsupport_configuration* handle, Work&& work) noexcept {
    // The braces refuse a narrowing conversion, so a getter changed to a wider type would stop the
    // build instead of losing bits. A failure gives 0, which may also be a real value;
    // twsupport_last_error_number tells them apart.
    return CallValue(handle, 0, [&](Configuration& c) { return int{work(c.config)}; });
}

}  // namespace

extern "C" {

// Null is the only sign of failure: MakeHandle swallows the exception, and without a handle there
// is no record to read.
twsupport_configuration* twsupport_configuration_create(void) {
    return twsupport::capi::MakeHandle<twsupport_configuration, Configuration>();
}

// Null is ignored. Pointers obtained from twsupport_last_error end here too, as they point into
// the object.
void twsupport_configuration_destroy(twsupport_configuration* config) {
    twsupport::capi::DestroyHandle(config);
}

char* twsupport_configuration_get_config_file_url(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.ConfigFileURL(); });
}
int twsupport_configuration_set_config_file_url(twsupport_configuration* c, const char* value) {
    return Method(c, [value](auto& s) { s.SetConfigFileURL(Text(value)); });
}
int twsupport_configuration_read_support_cfg_info(twsupport_configuration* c) {
    return Method(c, [](auto& s) { s.ReadSupportCFGInfo(); });
}
int twsupport_configuration_download_support_cfg_info(twsupport_configuration* c,
                                                      twsupport_bool force_download, int* result) {
    return Method(c, [=](auto& s) {
        // The answer goes to a local first, so an exception leaves `*result` as the caller had it.
        // With a null `result` the call is still made.
        const int value = s.DownloadSupportCfgInfo(Bool(force_download));
        if (result) *result = value;
    });
}
char* twsupport_configuration_get_setting(const twsupport_configuration* c,
                                          const char* setting_name, const char* default_value) {
    return String(c,
                  [=](auto& s) { return s.GetSetting(Text(setting_name), Text(default_value)); });
}
char* twsupport_configuration_email_server(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.EmailServer(); });
}
int twsupport_configuration_is_twquid_blocked(const twsupport_configuration* c, const char* twquid,
                                              twsupport_bool* result) {
    // The return value is taken by the error number, so the verdict travels through `result`: a
    // return of 0 with TWSUPPORT_FALSE means not blocked, while a non-zero return gives no
    // verdict.
    return Method(c, [=](auto& s) {
        const twsupport_bool value = CBool(s.IsTWQUIDBlocked(Text(twquid)));
        if (result) *result = value;
    });
}
int twsupport_configuration_is_email_address_blocked(const twsupport_configuration* c,
                                                     const char* email_address,
                                                     twsupport_bool* result) {
    return Method(c, [=](auto& s) {
        const twsupport_bool value = CBool(s.IsEmailAddressBlocked(Text(email_address)));
        if (result) *result = value;
    });
}
char* twsupport_configuration_sup_file_upload_server(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.SupFileUploadServer(); });
}
char* twsupport_configuration_sup_file_upload_path(const twsupport_configuration* c,
                                                   const char* product_name) {
    return String(c, [=](auto& s) { return s.SupFileUploadPath(Text(product_name)); });
}
char* twsupport_configuration_sup_file_download_path(const twsupport_configuration* c,
                                                     const char* product_name) {
    return String(c, [=](auto& s) { return s.SupFileDownloadPath(Text(product_name)); });
}
int twsupport_configuration_sup_file_warning_size(const twsupport_configuration* c) {
    return Number(c, [](auto& s) { return s.SupFileWarningSize(); });
}
int twsupport_configuration_sup_file_max_size(const twsupport_configuration* c) {
    return Number(c, [](auto& s) { return s.SupFileMaxSize(); });
}
char* twsupport_configuration_sup_file_notify_url(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.SupFileNotifyURL(); });
}
char* twsupport_configuration_sup_file_notify_email_address(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.SupFileNotifyEmailAddress(); });
}
char* twsupport_configuration_sup_file_notify_email_name(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.SupFileNotifyEmailName(); });
}
char* twsupport_configuration_get_configuration_text(const twsupport_configuration* c) {
    return String(c, [](auto& s) { return s.ConfigurationText(); });
}
int twsupport_configuration_set_configuration_text(twsupport_configuration* c, const char* text) {
    return Method(c, [text](auto& s) { s.SetConfigurationText(Text(text)); });
}

}  // extern "C"
