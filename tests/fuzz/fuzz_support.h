#pragma once

// What the fuzz targets share: a property check that stops the run, private folders for
// anything that touches the file system, and an oracle for well-formed UTF-8 written
// from the Unicode table of well-formed byte sequences (independent of the library's).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "twsupport/settings.h"

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                     \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

namespace twsupport::fuzz {

// Points every place of the library into a fresh private folder, so that no run reads or
// writes the real home or the machine's shared folders. The folder is removed at exit.
inline std::string UsePrivateFolders() {
    // Never destroyed: the exit handler still needs it.
    static const std::string* root = new std::string([] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/twsupport-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        Settings s = Settings::Load();
        s.registry = pattern + "/registry.sqlite3";
        s.user_appdata = pattern + "/user";
        s.common_appdata = pattern + "/common";
        s.library_dir = pattern + "/library";
        s.temp_dir = pattern + "/tmp";
        s.state_dir = pattern + "/state";
        s.fixed_drives = "";
        s.ram_drives = "";
        SetCurrentSettings(s);
        return pattern;
    }());
    static const int removed_at_exit = std::atexit([] {
        const std::string command = "rm -rf '" + *root + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "left %s\n", root->c_str());
    });
    (void)removed_at_exit;
    return *root;
}

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), 0 for none.
inline std::size_t WellFormedLength(std::string_view s) {
    if (s.empty()) return 0;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned char b0 = at(0);
    if (b0 <= 0x7F) return 1;
    if (in(b0, 0xC2, 0xDF)) return s.size() >= 2 && in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (s.size() < 3 && b0 >= 0xE0 && b0 <= 0xEF) return 0;
    if (b0 == 0xE0) return in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
        return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 == 0xED) return in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    if (s.size() < 4 && b0 >= 0xF0 && b0 <= 0xF4) return 0;
    const auto tail = [&] { return in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF); };
    if (b0 == 0xF0) return in(at(1), 0x90, 0xBF) && tail() ? 4 : 0;
    if (in(b0, 0xF1, 0xF3)) return in(at(1), 0x80, 0xBF) && tail() ? 4 : 0;
    if (b0 == 0xF4) return in(at(1), 0x80, 0x8F) && tail() ? 4 : 0;
    return 0;
}

// The code point of a well-formed sequence of `len` bytes.
inline char32_t CodePoint(std::string_view s, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    return cp;
}

// A code point as UTF-8.
inline std::string Utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace twsupport::fuzz
