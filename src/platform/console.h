#pragma once

// The console that a host's text goes to and its answers come from. Text is UTF-8 at this
// seam whatever the console takes.

#include <cstdio>
#include <string>
#include <string_view>

namespace twsupport::platform {

// True when `stream` is an interactive terminal (a console window on Windows, where the
// NUL device, a character device too, is none).
bool IsTerminal(std::FILE* stream);
// Writes `text` to `stream`: on a Windows console as the characters it spells, elsewhere
// the bytes as they are (a pipe or file gets UTF-8). False when not all of it went out.
bool WriteText(std::FILE* stream, std::string_view text);
// WriteText of a printf format.
bool PrintText(std::FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// One line typed at `stream` without its line end, as UTF-8 (a Windows console's
// characters converted, whatever its code page); false at the end of input.
bool ReadTextLine(std::FILE* stream, std::string& line);
// The bytes of one line of `stream` as they are, without its line end; false at the end.
bool ReadStreamLine(std::FILE* stream, std::string& line);

}  // namespace twsupport::platform
