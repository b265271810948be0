#include <io.h>
#include <windows.h>

#include <string>

#include "platform/console.h"

namespace twsupport::platform {
namespace {

// The console behind `stream`, or nullptr for a pipe, a file or the NUL device.
HANDLE ConsoleOf(std::FILE* stream) {
    if (stream == nullptr) return nullptr;
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

bool WriteText(std::FILE* stream, std::string_view text) {
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (text.empty()) return true;
    // What the C runtime still holds goes first, so that the order stays.
    std::fflush(stream);
    // Bytes that are not UTF-8 become U+FFFD rather than the console's code page's guess.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        // Consoles take a bounded amount per call.
        const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

bool ReadTextLine(std::FILE* stream, std::string& line) {
    line.clear();
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        return ReadStreamLine(stream, line);
    }
    std::wstring wide;
    bool ended = false;
    for (;;) {
        wchar_t c = 0;
        DWORD read = 0;
        // Nothing read: the input closed, or Ctrl-C broke off the read.
        if (!ReadConsoleW(console, &c, 1, &read, nullptr) || read == 0) break;
        if (c == L'\n') {
            ended = true;
            break;
        }
        wide.push_back(c);
    }
    if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
    // Ctrl-Z at the start of a line is the console's end of input.
    if (!wide.empty() && wide.front() == 0x1A) return false;
    if (!ended && wide.empty()) return false;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        line.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), n,
                            nullptr, nullptr);
    }
    return true;
}

}  // namespace twsupport::platform
