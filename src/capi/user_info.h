#pragma once

#include <memory>

#include "twsupport/support_user_info.h"
#include "twsupport/twsupport_c.h"

namespace twsupport::capi {

// A new handle on a shared record; null when out of memory.
twsupport_user_info* UserInfoHandle(std::shared_ptr<CSupportUserInfo> record) noexcept;

}  // namespace twsupport::capi
