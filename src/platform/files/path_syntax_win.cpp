/*
 * Selects the path rules with drives, shares and both separators.
 */
#include "platform/files/files.h"

namespace twsupport::platform {

PathSyntax SystemPathSyntax() { return PathSyntax{true}; }

}  // namespace twsupport::platform
