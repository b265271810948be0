// Reading files through the descriptor services of files_posix.cpp.

#include <algorithm>

#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform {

// Fills content with at most the first limit bytes. When the open or a read fails, it returns
// false and leaves content untouched.
bool ReadFileHead(const std::string& Path, std::string& content, std::size_t limit) {
    FileInfo info;
    const int fd = OpenRegularFile(Path, info);
    if (fd < 0) return false;
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(info.size, limit)), '\0');
    std::size_t length = 0;
    bool ok = true;
    while (length < data.size()) {
        const auto n = sys::Read(fd, data.data() + length, data.size() - length);
        if (n < 0) ok = false;
        // Zero means the file ended before the size reported at opening. That still counts as
        // success, and the resize below drops the zero bytes that were never filled.
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    CloseReadFile(fd);
    if (!ok) return false;
    data.resize(length);
    content = std::move(data);
    return true;
}

}  // namespace twsupport::platform
