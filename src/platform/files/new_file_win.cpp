/*
 * Creates an empty file on Windows, only when nothing has its name yet, and answers with an errno
 * number, 0 for success. The UTF-8 path is widened, the file is created and closed at once, and a
 * Windows error is translated on the way out.
 */
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/files/files.h"

namespace twsupport::platform {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    // This first call only counts the wide characters. Invalid UTF-8 fails here and gives an empty
    // string, which CreateNewFile answers with ENOENT.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        // Unlisted errors become EIO, so a failure can't be mistaken for the 0 of success.
        default: return EIO;
    }
}

}  // namespace

int CreateNewFile(const std::string& Path) {
    const std::wstring wide = Wide(Path);
    if (wide.empty()) return ENOENT;
    // CREATE_NEW fails on anything at the name, a symbolic link or junction among them.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    return CloseHandle(h) ? 0 : EIO;
}

}  // namespace twsupport::platform
