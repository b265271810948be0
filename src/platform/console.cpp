/*
 * Formats printf-style text in two passes for WriteText, and reads lines byte by byte without
 * converting them.
 */
#include <cstdarg>
#include <vector>

#include "platform/console.h"

namespace twsupport::platform {

bool PrintText(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The measuring vsnprintf uses up `args`, so the second pass needs a copy taken beforehand.
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    bool ok = false;
    if (n >= 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        ok = WriteText(stream, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    va_end(again);
    return ok;
}

bool ReadStreamLine(std::FILE* stream, std::string& line) {
    line.clear();
    int c;
    // An empty line still counts as read: "\n" gives true with "", immediate EOF gives false.
    bool any = false;
    while ((c = std::fgetc(stream)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace twsupport::platform
