#pragma once

#include <memory>
#include <string>

#include "twsupport/export.h"
#include "twsupport/support_user_info.h"

namespace twsupport {

// The personal details dialog, without a toolkit: the state and rules that every view
// (console, Qt) drives.
class TWSUPPORT_API frmSupportPersonalDetails {
public:
    frmSupportPersonalDetails();

    bool bCancelled = false;
    bool bNeedEmail = false;
    std::shared_ptr<CSupportUserInfo> oSupportUser;
};

}  // namespace twsupport
