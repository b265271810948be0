// The contact-details record through the C interface.

#include "capi/user_info.h"

#include "capi/handles.h"

namespace twsupport::capi {

// What a twsupport_user_info handle stands for. The record is shared, so a change made through one
// handle shows in everything else that holds the same record, while the errors belong to this
// handle alone.
struct UserInfo {
    explicit UserInfo(std::shared_ptr<CSupportUserInfo> shared) : record(std::move(shared)) {}
    Errors errors;
    std::shared_ptr<CSupportUserInfo> record;
};

}  // namespace twsupport::capi

TWSUPPORT_CAPI_HANDLE(twsupport_user_info, twsupport::capi::UserInfo);

namespace twsupport::capi {

// Takes over the caller's share of the record, which then lives at least as long as the handle.
twsupport_user_info* UserInfoHandle(std::shared_ptr<CSupportUserInfo> record) noexcept {
    return MakeHandle<twsupport_user_info, UserInfo>(std::move(record));
}

}  // namespace twsupport::capi

using twsupport::capi::Bool;
using twsupport::capi::Call;
using twsupport::capi::CallString;
using twsupport::capi::CBool;
using twsupport::capi::Text;
using twsupport::capi::UserInfo;

namespace {

// Runs work on the record and returns the status of the call, not a value from the record. The
// const on the handle does not reach the record, so work may change it even through a const
// handle.
template <class Work>
int Method(const twsupport_user_info* handle, Work&& work) noexcept {
    return Call(handle, [&](UserInfo& u) { work(*u.record); });
}

// The counterpart for getters: the text that work returns becomes the C string, so there is no
// status code to tell why a call failed.
template <class Work>
char* String(const twsupport_user_info* handle, Work&& work) noexcept {
    return CallString(handle, [&](UserInfo& u) { return work(*u.record); });
}

// Saving and loading both resolve the key here, so a save and a load that name no key meet at
// kDefaultDetailsKey.
std::string KeyOrDefault(const char* reg_key) {
    const std::string key = Text(reg_key);
    return key.empty() ? std::string(twsupport::kDefaultDetailsKey) : key;
}

}  // namespace

extern "C" {

twsupport_user_info* twsupport_user_info_create(void) {
    try {
        // make_shared runs before the noexcept UserInfoHandle is entered, so its lack of memory
        // has to be caught here.
        return twsupport::capi::UserInfoHandle(std::make_shared<twsupport::CSupportUserInfo>());
    } catch (...) {
        return nullptr;
    }
}

void twsupport_user_info_destroy(twsupport_user_info* info) {
    // Gives up this handle's share only; the record stays while another owner holds it.
    twsupport::capi::DestroyHandle(info);
}

char* twsupport_user_info_get_contact_name(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.ContactName(); });
}
int twsupport_user_info_set_contact_name(twsupport_user_info* i, const char* value) {
    // Text runs inside the work and not before it, so a failed conversion becomes an error of the
    // call like any other. The other setters do the same.
    return Method(i, [value](auto& r) { r.SetContactName(Text(value)); });
}
char* twsupport_user_info_get_company(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.Company(); });
}
int twsupport_user_info_set_company(twsupport_user_info* i, const char* value) {
    return Method(i, [value](auto& r) { r.SetCompany(Text(value)); });
}
char* twsupport_user_info_get_address(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.Address(); });
}
int twsupport_user_info_set_address(twsupport_user_info* i, const char* value) {
    return Method(i, [value](auto& r) { r.SetAddress(Text(value)); });
}
char* twsupport_user_info_get_email(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.Email(); });
}
int twsupport_user_info_set_email(twsupport_user_info* i, const char* value) {
    return Method(i, [value](auto& r) { r.SetEmail(Text(value)); });
}
char* twsupport_user_info_get_telephone(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.Telephone(); });
}
int twsupport_user_info_set_telephone(twsupport_user_info* i, const char* value) {
    return Method(i, [value](auto& r) { r.SetTelephone(Text(value)); });
}

// The return value is the status and the answer goes to result, which is written only once the
// check has succeeded. After an error *result keeps its old value, so callers must look at the
// status first.
int twsupport_user_info_info_sufficient(const twsupport_user_info* i, twsupport_bool need_email,
                                        twsupport_bool* result) {
    return Method(i, [=](auto& r) {
        const twsupport_bool value = CBool(r.InfoSufficient(Bool(need_email)));
        if (result) *result = value;
    });
}
int twsupport_user_info_show_edit_dialog(twsupport_user_info* i, twsupport_bool need_email,
                                         int form_back_colour, twsupport_bool* result) {
    return Method(i, [=](auto& r) {
        // Worked out before result is tested, so the dialog is shown even when the caller passes
        // null and does not want the answer.
        const twsupport_bool value = CBool(r.ShowEditDialog(Bool(need_email), form_back_colour));
        if (result) *result = value;
    });
}
char* twsupport_user_info_full_information(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.FullInformation(); });
}
char* twsupport_user_info_full_simple_information(const twsupport_user_info* i) {
    return String(i, [](auto& r) { return r.FullSimpleInformation(); });
}
int twsupport_user_info_set_from_full_information(twsupport_user_info* i, const char* full_info) {
    return Method(i, [full_info](auto& r) { r.SetFromFullInformation(Text(full_info)); });
}
int twsupport_user_info_save_user_details(const twsupport_user_info* i, const char* reg_key) {
    return Method(i, [reg_key](auto& r) {
        // A refusal is an error of the call whatever RaiseErrors says: C has no other way.
        std::string why;
        // On refusal SaveUserDetails fills why, which ends the message: a why of "access denied"
        // gives "Your details could not be stored: access denied".
        if (!r.SaveUserDetails(KeyOrDefault(reg_key), &why)) {
            throw twsupport::SupportFileException(twsupport::kErrDetailsNotStored,
                                                  "CSupportUserInfo.SaveUserDetails",
                                                  "Your details could not be stored: " + why);
        }
    });
}
// Only an exception makes this fail; the status does not say whether any stored details were
// found.
int twsupport_user_info_load_user_details(twsupport_user_info* i, const char* reg_key) {
    return Method(i, [reg_key](auto& r) { r.LoadUserDetails(KeyOrDefault(reg_key)); });
}

}  // extern "C"
