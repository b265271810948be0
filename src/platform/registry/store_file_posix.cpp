// The store's file and folders: the POSIX side.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/registry/store_file.h"
#include "platform/syscalls.h"

namespace twsupport::platform::registry {
namespace {

// Creates the missing folders above `file`, each 0700; true when its folder exists.
bool CreateParentFolders(const std::string& file) {
    const auto slash = file.rfind('/');
    // A bare file name lies in the current folder and a name such as "/x" lies in the root, so
    // neither has a folder to create.
    if (slash == std::string::npos || slash == 0) return true;
    const std::string folder = file.substr(0, slash);
    struct stat st {};
    const auto folder_or_not = [&st] {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    };
    if (::stat(folder.c_str(), &st) == 0) return folder_or_not();
    // Walks from the top down, since mkdir makes one level at a time: for "/a/b/store" the parts
    // are "/a", then "/a/b". The search starts at 1 to skip a leading slash, and npos makes the
    // last part the whole folder.
    for (std::size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
        const std::string part = folder.substr(0, pos);
        if (::stat(part.c_str(), &st) != 0) {
            // EEXIST means that something appeared after the stat; the last stat below decides
            // whether it is a folder.
            if (sys::Mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        } else if (!folder_or_not()) {
            return false;
        }
        if (pos == std::string::npos) break;
    }
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int InspectStoreFile(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a link counts as something other than a regular file.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (S_ISREG(st.st_mode)) return 1;
    errno = 0;  // there, but not a file
    return -1;
}

bool EnsureStoreFile(const std::string& path) {
    switch (InspectStoreFile(path)) {
        case 1:
            return true;
        case 0:
            break;
        default:
            return false;
    }
    if (!CreateParentFolders(path)) return false;
    // O_EXCL makes the call fail if anything took the name since the check above; what is there
    // now is then inspected again.
    const int fd = sys::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST && InspectStoreFile(path) == 1;
    const bool closed = sys::Close(fd) == 0;
    return closed || InspectStoreFile(path) == 1;
}

}  // namespace twsupport::platform::registry
