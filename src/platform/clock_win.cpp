#include "platform/clock.h"

namespace twsupport::platform {

LocalTime ToLocalTime(std::time_t when) {
    LocalTime local;
    if (localtime_s(&local.fields, &when) != 0) {
        const std::time_t epoch = 0;
        gmtime_s(&local.fields, &epoch);
        return local;
    }
    // The local fields read as UTC differ from `when` by the offset that applied then.
    std::tm copy = local.fields;
    const std::time_t as_utc = _mkgmtime(&copy);
    if (as_utc != static_cast<std::time_t>(-1)) local.utc_offset = static_cast<long>(as_utc - when);
    return local;
}

}  // namespace twsupport::platform
