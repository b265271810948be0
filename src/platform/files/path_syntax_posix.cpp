/*
 * Selects the path rules where only "/" separates names.
 */
#include "platform/files/files.h"

namespace twsupport::platform {

PathSyntax SystemPathSyntax() { return PathSyntax{false}; }

}  // namespace twsupport::platform
