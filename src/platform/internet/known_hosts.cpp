/*
 * Reads known_hosts text that the caller has already loaded, and keeps nothing between calls.
 * EachLine cuts the text into lines and fields and passes each usable line to a visitor; IsRevoked
 * compares the keys in them, while ListedTypes matches the host fields and gathers the types.
 * Hashed host names are checked by computing the HMAC of the looked-up name again.
 */
#include "platform/internet/known_hosts.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/files/files.h"

namespace twsupport::platform::known_hosts {
namespace {

// The fields are views into the text being read, so a visitor must copy what it keeps.
struct Line {
    std::string_view marker;  // "@revoked", "@cert-authority" or ""
    std::string_view hosts;
    std::string_view type;
    std::string_view key;  // base64
};

// CR counts as a blank so that the last field of a CR LF line does not end in one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next field of `rest`, which loses it and the blanks in front.
std::string_view Field(std::string_view& rest) {
    std::size_t begin = 0;
    while (begin < rest.size() && IsBlank(rest[begin])) ++begin;
    std::size_t end = begin;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view field = rest.substr(begin, end - begin);
    rest.remove_prefix(end);
    return field;
}

// Every line with a host field, a type and a key; comments, blank and short lines go.
template <typename Visit>
void EachLine(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view rest = text.substr(0, end);
        // The text moves on before any `continue`, or a skipped line would be read forever. The
        // bound covers a last line without a newline, where end + 1 lies past the end.
        text.remove_prefix(std::min(end + 1, text.size()));
        Line line;
        std::string_view first = Field(rest);
        if (first.empty() || first[0] == '#') continue;
        if (first[0] == '@') {
            line.marker = first;
            first = Field(rest);
        }
        line.hosts = first;
        line.type = Field(rest);
        line.key = Field(rest);
        // Whatever follows the key, such as a comment, is ignored.
        if (line.hosts.empty() || line.type.empty() || line.key.empty()) continue;
        visit(line);
    }
}

// The caller has checked for the "|1|" prefix, which is cut off unseen here. The whole field
// counts as one hashed name, and the comparison is of raw digest bytes.
bool HashedNameMatches(std::string_view entry, const std::string& name) {
    // "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name))
    entry.remove_prefix(3);
    const std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    std::string salt;
    std::string hash;
    if (!DecodeBase64(entry.substr(0, bar), salt) || !DecodeBase64(entry.substr(bar + 1), hash)) {
        return false;
    }
    const std::optional<std::string> digest = HmacSha1(salt, name);
    return digest && *digest == hash;
}

// As OpenSSH reads a host field: a negated pattern that matches excludes the line.
bool NamesHost(std::string_view hosts, const std::string& name) {
    if (hosts.substr(0, 3) == "|1|") return HashedNameMatches(hosts, name);
    bool named = false;
    while (!hosts.empty()) {
        const std::size_t comma = std::min(hosts.find(','), hosts.size());
        std::string_view pattern = hosts.substr(0, comma);
        hosts.remove_prefix(std::min(comma + 1, hosts.size()));
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (negated) pattern.remove_prefix(1);
        if (pattern.empty()) continue;
        // "*.*" is not the platform's match-all here: a host pattern means what it says.
        const std::string p(pattern);
        const bool match = p == "*.*" ? name.find('.') != std::string::npos : MatchesPattern(name, p);
        // The order of the patterns does not matter: with "*.example.com,!bad.example.com",
        // bad.example.com matches the first and is still excluded by the second. A field of
        // negations alone names no host.
        if (match && negated) return false;
        named = named || match;
    }
    return named;
}

}  // namespace

std::string KeyType(const std::string& blob) {
    if (blob.size() < 4) return "";
    std::uint32_t length = 0;
    // The length is big-endian: 00 00 00 07 gives 7, and the next seven bytes are the type, as in
    // "ssh-rsa". The size check above keeps the subtraction below from wrapping.
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(blob[i]);
    if (length == 0 || length > 64 || length > blob.size() - 4) return "";
    return blob.substr(4, length);
}

bool IsRevoked(const std::string& text, const std::string& blob) {
    bool revoked = false;
    std::string key;
    EachLine(text, [&](const Line& line) {
        // EachLine cannot be stopped early, so the test of `revoked` keeps a later line from
        // overwriting a match. A key that does not decode is passed over.
        if (!revoked && line.marker == "@revoked" && DecodeBase64(line.key, key)) {
            revoked = key == blob;
        }
    });
    return revoked;
}

// Plain patterns and hashed names are both held against this form, so an entry "example.com" does
// not name "[example.com]:2222".
std::string LookupName(const std::string& host, int port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::vector<std::string> ListedTypes(const std::string& text, const std::string& host, int port) {
    const std::string name = LookupName(host, port);
    std::vector<std::string> types;
    EachLine(text, [&](const Line& line) {
        // Marked lines are left out, since they do not list an ordinary key of the host. The type
        // is taken from the line's own field; the key is not decoded.
        if (!line.marker.empty() || !NamesHost(line.hosts, name)) return;
        const std::string type(line.type);
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    });
    return types;
}

}  // namespace twsupport::platform::known_hosts
