#include <memory>

#include "platform/host_defaults.h"
#include "twsupport/personal_details.h"
#include "twsupport/support_user_info.h"
#include "twsupport/user_interface.h"

namespace twsupport {

bool CSupportUserInfo::ShowEditDialog(bool bNeedEmail, std::int32_t FormBackColour) {
    frmSupportPersonalDetails dialog;
    dialog.bNeedEmail = bNeedEmail;

    UserInterface* ui = GetUserInterface();
    std::unique_ptr<UserInterface> console;
    if (!ui) {
        console = platform::DefaultUserInterface();
        ui = console.get();
    }
    dialog.SetUserInterface(ui);

    // Setting the colour loads the dialog, which then sees bNeedEmail.
    dialog.SetBackColor(FormBackColour);
    // The dialog lives only inside this call and lets go of the record when it closes, so
    // a pointer that does not own the record is enough, however the record is held.
    dialog.oSupportUser = std::shared_ptr<CSupportUserInfo>(std::shared_ptr<void>(), this);

    ui->ShowPersonalDetails(dialog);
    return !dialog.bCancelled;
}

}  // namespace twsupport
