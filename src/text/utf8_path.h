#pragma once

// std::filesystem paths from and to UTF-8 text: libstdc++ reads a narrow path in its own
// encoding on Windows, whatever the process's code page.

#include <filesystem>
#include <string>
#include <string_view>

namespace twsupport::text {

inline std::filesystem::path Utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace twsupport::text
