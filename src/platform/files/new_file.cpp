#include <fcntl.h>

#include <cerrno>

#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform {

int CreateNewFile(const std::string& Path) {
    // O_EXCL refuses a link at the name, dangling or not (on Windows CREATE_NEW refuses a
    // symbolic link or junction); the mode gives the file the user's own ACL there.
    const int fd = sys::Open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    return sys::Close(fd) == 0 ? 0 : errno;
}

}  // namespace twsupport::platform
