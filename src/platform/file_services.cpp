// Placeholder until the file-system services land.
#include "platform/file_services.h"

#include <unistd.h>

namespace twsupport::platform {

void DeleteFileQuiet(const std::string& Path) { (void)::unlink(Path.c_str()); }

}  // namespace twsupport::platform
