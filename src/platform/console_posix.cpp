/*
 * Passes bytes through unconverted in both directions, through stdio; reading a line is left
 * wholly to ReadStreamLine, shared with other platforms.
 */
#include <unistd.h>

#include "platform/console.h"

namespace twsupport::platform {

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(fileno(stream)) == 1;
}

bool WriteText(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool ReadTextLine(std::FILE* stream, std::string& line) {
    return ReadStreamLine(stream, line);
}

}  // namespace twsupport::platform
