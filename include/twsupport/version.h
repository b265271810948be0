/*
 * Declares the exported function that returns the library's version text.
 */
#pragma once

#include "twsupport/export.h"

namespace twsupport {
TWSUPPORT_API const char* Version();
}
