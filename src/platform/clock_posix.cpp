/*
 * Converts a time with localtime_r and takes the offset from tm_gmtoff; the epoch fallback leaves
 * the offset 0.
 */
#include "platform/clock.h"

namespace twsupport::platform {

LocalTime ToLocalTime(std::time_t when) {
    LocalTime local;
    if (localtime_r(&when, &local.fields) == nullptr) {
        const std::time_t epoch = 0;
        gmtime_r(&epoch, &local.fields);
        return local;
    }
    local.utc_offset = local.fields.tm_gmtoff;
    return local;
}

}  // namespace twsupport::platform
