#pragma once

#include <cstdint>
#include <string>

#include "twsupport/export.h"

namespace twsupport {

class UserInterface;

inline constexpr const char* kDefaultDetailsKey = "SOFTWARE\\Tarnwell\\Support";
// The platform's system colour of button faces (0x8000000F).
inline constexpr std::int32_t kButtonFaceColour = -2147483633;

// The contact details of the person who sends a support file. The component holds one and
// shares it through SupportUserInfo(); it is used on the host's user-interface thread.
class TWSUPPORT_API CSupportUserInfo {
public:
    // `ui` shows the edit dialog; null uses a console user interface.
    explicit CSupportUserInfo(UserInterface* ui = nullptr);

    const std::string& ContactName() const { return contact_name_; }
    void SetContactName(std::string value) { contact_name_ = std::move(value); }
    const std::string& Company() const { return company_; }
    void SetCompany(std::string value) { company_ = std::move(value); }
    const std::string& Address() const { return address_; }
    void SetAddress(std::string value) { address_ = std::move(value); }
    const std::string& Email() const { return email_; }
    void SetEmail(std::string value) { email_ = std::move(value); }
    const std::string& Telephone() const { return telephone_; }
    void SetTelephone(std::string value) { telephone_ = std::move(value); }

    bool InfoSufficient(bool bNeedEmail = false) const;
    // The personal details dialog, modal; false when the user pressed Cancel.
    bool ShowEditDialog(bool bNeedEmail = false, std::int32_t FormBackColour = kButtonFaceColour);
    // The key-value lines that open SupportInfo.txt, each ending in CR LF.
    std::string FullInformation() const;
    // The same five lines with labels for people to read.
    std::string FullSimpleInformation() const;
    void SetFromFullInformation(const std::string& FullInfo);
    // Under HKEY_LOCAL_MACHINE, the five fields in one store transaction; an empty field
    // removes its stored value. False when the store kept the old details; `why`, when
    // given, then gets the store's reason. With RaiseErrors set it then also raises: a
    // SupportFileException numbered kErrDetailsNotStored, from
    // "CSupportUserInfo.SaveUserDetails", whose description gives the reason.
    bool SaveUserDetails(const std::string& RegKey = kDefaultDetailsKey,
                         std::string* why = nullptr) const;
    // The error convention of SaveUserDetails; a component's record follows the
    // component's RaiseErrors. False for a record of its own.
    bool RaiseErrors() const { return raise_errors_; }
    void SetRaiseErrors(bool value) { raise_errors_ = value; }
    void LoadUserDetails(const std::string& RegKey = kDefaultDetailsKey);

    UserInterface* GetUserInterface() const { return ui_; }
    void SetUserInterface(UserInterface* ui) { ui_ = ui; }

private:
    std::string contact_name_;
    std::string company_;
    std::string address_;
    std::string email_;
    std::string telephone_;
    UserInterface* ui_;
    bool raise_errors_ = false;
};

}  // namespace twsupport
