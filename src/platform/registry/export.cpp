#include "platform/registry/export.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/files.h"
#include "text/text_functions.h"

namespace twsupport::platform::registry {
namespace {

// regedit breaks a line of hex bytes once it reaches this many characters, so that with
// the trailing backslash no line is longer than 80.
constexpr std::size_t kMaxHexChars = 77;

// Decodes UTF-8 into UTF-16. Strict mode fails on malformed input; lossy mode puts
// U+FFFD in place of each malformed byte.
bool AppendUtf16(std::u16string& out, std::string_view text, bool lossy) {
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t len = text::DecodeUtf8(text, cp);
        if (len == 0) {
            if (!lossy) return false;
            out.push_back(u'\xFFFD');
            text.remove_prefix(1);
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        text.remove_prefix(len);
    }
    return true;
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    AppendUtf16(out, text, true);
    return out;
}

std::u16string Ascii(const char* text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

// Backslash and double quote take a backslash in front.
std::u16string Escape(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') out.push_back(u'\\');
        out.push_back(c);
    }
    return out;
}

// A string value's text: the data without their one closing zero, when they hold no other
// zero and are valid UTF-8.
bool StringText(const std::vector<std::uint8_t>& data, std::u16string& text) {
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    if (bytes.find('\0') != std::string_view::npos) return false;
    text.clear();
    return AppendUtf16(text, bytes, false);
}

// Text that a quoted string cannot show on one line as it is: C0 and C1 controls and DEL.
bool HoldsControls(const std::u16string& text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    });
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A name that the format cannot carry, for the comment that says it was left out: CR and LF
// shown as \r and \n, so that the comment stays one line.
std::u16string CommentName(std::string_view name) {
    std::string shown;
    for (char c : name) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            shown += c;
        }
    }
    return Utf16(shown);
}

// Expandable and multi-strings are kept in UTF-8; the platform's editor shows their
// UTF-16 bytes. Data that are not UTF-8 go out as they are.
std::vector<std::uint8_t> WideBytes(const std::vector<std::uint8_t>& data) {
    std::u16string wide;
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (!AppendUtf16(wide, bytes, false)) return data;
    std::vector<std::uint8_t> out;
    out.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

void AppendHex(std::u16string& line, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    char prefix[24];
    if (type == static_cast<std::uint32_t>(RegValueType::Binary)) {
        std::snprintf(prefix, sizeof prefix, "hex:");
    } else {
        std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    }
    line += Ascii(prefix);
    std::size_t line_len = line.size();
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        line.push_back(static_cast<char16_t>(kDigits[data[i] >> 4]));
        line.push_back(static_cast<char16_t>(kDigits[data[i] & 0xF]));
        if (i + 1 == data.size()) break;
        line.push_back(u',');
        line_len += 3;
        if (line_len >= kMaxHexChars) {
            line += u"\\\r\n  ";
            line_len = 2;
        }
    }
}

std::u16string ValueLine(const ValueRow& value) {
    // A line break in the name would end the line and let the rest pass for lines of their
    // own (a section that an import would create): leave the value out and say so.
    if (HoldsLineBreak(value.name)) {
        return u"; A value whose name holds a line break was left out: \"" +
               CommentName(value.name) + u"\"";
    }
    std::u16string line = value.name.empty() ? std::u16string(u"@")
                                             : u"\"" + Escape(Utf16(value.name)) + u"\"";
    line.push_back(u'=');
    const auto type = static_cast<std::uint32_t>(value.type);
    std::u16string text;
    switch (value.type) {
        case RegValueType::String:
            if (StringText(value.data, text)) {
                if (HoldsControls(text)) {
                    // The data as stored, in the format's own form for it.
                    AppendHex(line, type, WideBytes(value.data));
                } else {
                    line += u"\"" + Escape(text) + u"\"";
                }
                return line;
            }
            break;
        case RegValueType::DWord:
            if (value.data.size() == 4) {
                const std::uint32_t v = value.data[0] | (std::uint32_t{value.data[1]} << 8) |
                                        (std::uint32_t{value.data[2]} << 16) |
                                        (std::uint32_t{value.data[3]} << 24);
                char digits[24];
                std::snprintf(digits, sizeof digits, "dword:%08x", v);
                line += Ascii(digits);
                return line;
            }
            break;
        case RegValueType::ExpandString:
        case RegValueType::MultiString:
            AppendHex(line, type, WideBytes(value.data));
            return line;
        default:
            break;
    }
    AppendHex(line, type, value.data);
    return line;
}

}  // namespace

std::string FormatExport(const std::vector<ExportSection>& sections) {
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& section : sections) {
        if (HoldsLineBreak(section.path)) {
            text += u"; A key whose name holds a line break was left out: [" +
                    CommentName(section.path) + u"]\r\n\r\n";
            continue;
        }
        text += u"[" + Utf16(section.path) + u"]\r\n";
        for (const auto& value : section.values) text += ValueLine(value) + u"\r\n";
        text += u"\r\n";
    }
    std::string bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes += "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

bool WriteExportFile(const std::string& file, const std::string& bytes) {
    return WriteFileAtomically(file, bytes, 0600);
}

}  // namespace twsupport::platform::registry
