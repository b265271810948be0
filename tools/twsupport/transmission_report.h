#pragma once

// What a transmission did beyond its status, as the verbs that send tell it.

#include <twsupport/twsupport.h>

#include <string>

namespace twsupport::cli {

// On standard error whatever the mode, as "twsupport <verb>: ...": the user must hear that
// the file went in clear text, or that the notification address was refused.
void WarnOfTheWay(const std::string& verb, const TransmissionReport& report);

// The end of the line that reports a success: how the staff were told.
std::string HowTold(const TransmissionReport& report);

}  // namespace twsupport::cli
