#include "twsupport/personal_details.h"
#include "twsupport/support_user_info.h"
#include "twsupport/user_interface.h"

namespace twsupport {

frmSupportPersonalDetails::frmSupportPersonalDetails() = default;

bool CSupportUserInfo::ShowEditDialog(bool, std::int32_t) { return false; }

}  // namespace twsupport
