#pragma once

// The local time zone, which each system reaches its own way.

#include <ctime>

namespace twsupport::platform {

struct LocalTime {
    std::tm fields{};
    long utc_offset = 0;  // seconds east of UTC at that moment, summer time included
};

// `when` as the local clock shows it; the epoch's fields when the system cannot say.
LocalTime ToLocalTime(std::time_t when);

}  // namespace twsupport::platform
