#pragma once

// Reading a composed mail back the way a mail reader does: header lines unfolded and their
// RFC 2047 encoded-words decoded, the body's quoted-printable undone. Header-only, so that
// the unit tests and the fuzz targets share it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twsupport::mail_reading {

inline std::optional<std::string> Base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            const int d = value(c);
            if (d < 0 || pad > 0) return std::nullopt;
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

// The lines of `text` split at CR LF (the last piece included even when empty).
inline std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", begin);
        lines.emplace_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 2;
    }
    return lines;
}

struct Mail {
    std::vector<std::string> header_lines;  // as sent, folded
    std::string body;                       // as sent
};

// Splits at the first empty line.
inline Mail Split(const std::string& mail) {
    Mail m;
    const std::size_t end = mail.find("\r\n\r\n");
    const std::string head = mail.substr(0, end == std::string::npos ? mail.size() : end);
    m.header_lines = Lines(head);
    if (end != std::string::npos) m.body = mail.substr(end + 4);
    return m;
}

// The unfolded value of header `name` (after "Name:" and one space), or nullopt.
inline std::optional<std::string> RawHeader(const Mail& m, std::string_view name) {
    const std::string prefix = std::string(name) + ":";
    for (std::size_t i = 0; i < m.header_lines.size(); ++i) {
        if (m.header_lines[i].compare(0, prefix.size(), prefix) != 0) continue;
        std::string value = m.header_lines[i].substr(prefix.size());
        for (std::size_t k = i + 1; k < m.header_lines.size(); ++k) {
            const std::string& next = m.header_lines[k];
            if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
            value += next;  // unfolding removes only the CR LF
        }
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}

// RFC 2047 decoding of an unstructured value: "=?UTF-8?B?...?=" words become their bytes,
// and white space between two neighbouring encoded-words is dropped.
inline std::string DecodeWords(const std::string& value) {
    std::string out;
    std::string pending_space;
    bool last_encoded = false;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ' || value[i] == '\t') {
            pending_space += value[i++];
            continue;
        }
        std::size_t end = i;
        while (end < value.size() && value[end] != ' ' && value[end] != '\t') ++end;
        const std::string word = value.substr(i, end - i);
        std::optional<std::string> decoded;
        static constexpr std::string_view kOpen = "=?UTF-8?B?";
        if (word.size() >= kOpen.size() + 2 && word.compare(0, kOpen.size(), kOpen) == 0 &&
            word.compare(word.size() - 2, 2, "?=") == 0) {
            decoded = Base64Decode(
                std::string_view(word).substr(kOpen.size(), word.size() - kOpen.size() - 2));
        }
        if (decoded) {
            if (!last_encoded) out += pending_space;
            out += *decoded;
        } else {
            out += pending_space + word;
        }
        pending_space.clear();
        last_encoded = decoded.has_value();
        i = end;
    }
    return out + pending_space;
}

inline std::optional<std::string> DecodedHeader(const Mail& m, std::string_view name) {
    auto raw = RawHeader(m, name);
    if (!raw) return raw;
    return DecodeWords(*raw);
}

// The display name of a mailbox value ('"quoted" <a@b>' or 'encoded-words <a@b>').
inline std::string DecodedMailboxName(const std::string& value) {
    const std::size_t angle = value.rfind('<');
    std::string name = value.substr(0, angle == std::string::npos ? 0 : angle);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            out += name[i];
        }
        return out;
    }
    return DecodeWords(name);
}

// Quoted-printable decoding; nullopt for a malformed escape.
inline std::optional<std::string> DecodeQuotedPrintable(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;  // a soft line break
            continue;
        }
        if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace twsupport::mail_reading
