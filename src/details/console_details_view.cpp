/*
 * Marks the details dialog cancelled without showing it, so ShowEditDialog returns false.
 */
#include "twsupport/console_user_interface.h"
#include "twsupport/personal_details.h"

namespace twsupport {

void ConsoleUserInterface::ShowPersonalDetails(frmSupportPersonalDetails& dialog) {
    dialog.bCancelled = true;
}

}  // namespace twsupport
