#include "text/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "text/text_functions.h"

namespace twsupport::text {
namespace {

constexpr std::size_t kBinaryProbe = 8 * 1024;

// A path as a literal inside a pattern.
std::string Quoted(const std::string& literal) {
    std::string out;
    for (char c : literal) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

bool IsUtf16Le(std::string_view text) {
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
           static_cast<unsigned char>(text[1]) == 0xFE;
}

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t Unit(std::string_view in, std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(in[i])) |
           (static_cast<char32_t>(static_cast<unsigned char>(in[i + 1])) << 8);
}

// UTF-16LE (after its BOM) as UTF-8; false when it is not well formed, so that nothing
// that cannot be written back the same is touched.
bool Utf16LeToUtf8(std::string_view in, std::string& out) {
    if (in.size() % 2 != 0) return false;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        char32_t c = Unit(in, i);
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= in.size()) return false;
            const char32_t low = Unit(in, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        PutUtf8(out, c);
    }
    return true;
}

void PutUtf16Le(std::string& out, char32_t c) {
    auto unit = [&out](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
    } else {
        unit(c);
    }
}

// Well-formed UTF-8 (it came from Utf16LeToUtf8 plus ASCII replacements) as UTF-16LE.
std::string Utf8ToUtf16Le(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (std::size_t i = 0; i < in.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(in.substr(i), c);
        PutUtf16Le(out, length > 0 ? c : U'\uFFFD');
        i += length > 0 ? length : 1;
    }
    return out;
}

std::string CompileError(int code, PCRE2_SIZE offset) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return std::string(reinterpret_cast<const char*>(message)) + " at offset " +
           std::to_string(offset);
}

}  // namespace

struct Redactor::Compiled {
    pcre2_code* code = nullptr;
    int group = 0;  // the part that is replaced; 0 is the whole match
};

std::vector<RedactionRule> BuiltinRedactionRules(const std::string& home) {
    // password=..., "token": "...", api_key: ..., INI and JSON alike, also of any key that
    // ends in the word (db_password, client_secret, access_token). One rule a word: a
    // pattern that begins with one literal is found far faster than an alternation.
    const std::string value =
        R"re(["']?[ \t]*[:=][ \t]*(?|"([^"\r\n]+)"|'([^'\r\n]+)'|([^\s,;&"'}\]]+)))re";
    std::vector<RedactionRule> rules = {
        {"password", "(?i)passw(?:or)?d" + value},
        {"secret", "(?i)secret" + value},
        {"token", "(?i)token" + value},
        {"api-key", "(?i)api[_-]?key" + value},
        // Proxy-Authorization too: it ends in the same word.
        {"authorization-header", R"re((?i)authorization:[ \t]*([^\r\n]+))re"},
        // Found from its "://" (a search from every letter of a scheme would be slow).
        {"url-credentials", R"re((?<=[A-Za-z0-9+.-])://[^/\s:@]+:([^/\s@]+)@)re"},
        // The key's body, also of a block that the text cuts off before its end.
        {"private-key",
         R"re((?s)-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----\r?\n?(?<secret>.+?)(?:\r?\n-----END \1PRIVATE KEY-----|\z))re"},
    };
    if (!home.empty() && home != "/") {
        std::string folder = home;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        rules.push_back({"home-folder", "(" + Quoted(folder) + ")(?![A-Za-z0-9._-])", "~"});
    }
    return rules;
}

bool ParseRedactionRules(std::string_view text, const std::string& home,
                         std::vector<RedactionRule>& rules, std::string& error) {
    std::vector<RedactionRule> parsed;
    std::set<std::string> names;
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = std::min(text.find('\n', pos), text.size());
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = TrimSpaces(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (trimmed == "builtin") {
            for (auto& rule : BuiltinRedactionRules(home)) {
                if (!names.insert(rule.name).second) {
                    error = where + "the rule " + rule.name + " is named twice";
                    return false;
                }
                parsed.push_back(std::move(rule));
            }
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            error = where + "not \"name = pattern\" or \"builtin\"";
            return false;
        }
        RedactionRule rule;
        rule.name = TrimSpaces(trimmed.substr(0, equals));
        // Only the spaces around "=" go: a pattern may end in a space of its own.
        const auto start = trimmed.find_first_not_of(" \t", equals + 1);
        rule.pattern = start == std::string::npos ? "" : trimmed.substr(start);
        const bool name_ok =
            !rule.name.empty() && std::all_of(rule.name.begin(), rule.name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
            });
        if (!name_ok) {
            error = where + "a rule name is letters, digits, '-', '_' and '.'";
            return false;
        }
        if (rule.pattern.empty()) {
            error = where + "the rule " + rule.name + " has no pattern";
            return false;
        }
        if (!names.insert(rule.name).second) {
            error = where + "the rule " + rule.name + " is named twice";
            return false;
        }
        // A pattern that does not compile is refused now, with its line, never skipped.
        std::string compile_error;
        if (!Redactor::Compile({rule}, compile_error)) {
            error = where + compile_error;
            return false;
        }
        parsed.push_back(std::move(rule));
    }
    if (parsed.empty()) {
        error = "the rules file holds no rule";
        return false;
    }
    rules = std::move(parsed);
    return true;
}

bool LooksBinary(std::string_view head) {
    if (IsUtf16Le(head)) return false;
    return std::memchr(head.data(), '\0', std::min(head.size(), kBinaryProbe)) != nullptr;
}

std::shared_ptr<const Redactor> Redactor::Compile(const std::vector<RedactionRule>& rules,
                                                  std::string& error) {
    std::shared_ptr<Redactor> redactor(new Redactor());
    redactor->rules_ = rules;
    for (const auto& rule : rules) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        auto* compiled = new Compiled;
        redactor->compiled_.push_back(compiled);
        compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern.data()),
                                       rule.pattern.size(), 0, &code, &offset, nullptr);
        if (compiled->code == nullptr) {
            error = "the rule " + rule.name + " does not compile: " + CompileError(code, offset);
            return nullptr;
        }
        // Without the JIT (a system that forbids it) the interpreter gives the same matches.
        (void)pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
        std::uint32_t groups = 0;
        pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &groups);
        const int named =
            pcre2_substring_number_from_name(compiled->code, reinterpret_cast<PCRE2_SPTR>("secret"));
        compiled->group = named > 0 ? named : groups > 0 ? 1 : 0;
    }
    return redactor;
}

Redactor::~Redactor() {
    for (auto* compiled : compiled_) {
        pcre2_code_free(compiled->code);
        delete compiled;
    }
}

bool Redactor::Apply(std::string_view text, std::string& scrubbed, RedactionCounts& counts,
                     Form form) const {
    counts.resize(rules_.size(), 0);
    const std::size_t bom = form == Form::Utf16Le ? 0 : IsUtf16Le(text) ? 2 : std::string_view::npos;
    if (bom == std::string_view::npos) return ApplyBytes(text, scrubbed, counts);
    std::string utf8;
    if (!Utf16LeToUtf8(text.substr(bom), utf8)) return false;
    std::string out;
    if (!ApplyBytes(utf8, out, counts)) return false;
    scrubbed = std::string(text.substr(0, bom)) + Utf8ToUtf16Le(out);
    return true;
}

bool Redactor::ApplyBytes(std::string_view text, std::string& scrubbed, RedactionCounts& counts) const {
    std::string owned;
    std::string next;
    std::string_view current = text;
    bool changed = false;
    for (std::size_t r = 0; r < compiled_.size(); ++r) {
        const Compiled& rule = *compiled_[r];
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(rule.code, nullptr);
        if (match == nullptr) continue;
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(current.data());
        const PCRE2_SIZE length = current.size();
        PCRE2_SIZE offset = 0;
        PCRE2_SIZE copied = 0;
        bool replaced = false;
        while (offset <= length) {
            const int found = pcre2_match(rule.code, subject, length, offset, 0, match, nullptr);
            if (found < 0) break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            PCRE2_SIZE start = ovector[0];
            PCRE2_SIZE end = ovector[1];
            if (rule.group > 0) {
                const auto g = static_cast<std::size_t>(rule.group);
                const bool took_part = rule.group < found && ovector[2 * g] != PCRE2_UNSET;
                start = took_part ? ovector[2 * g] : 0;
                end = took_part ? ovector[2 * g + 1] : 0;
            }
            if (end > start) {
                if (!replaced) {
                    next.clear();
                    next.reserve(current.size());
                    replaced = true;
                }
                next.append(current.substr(copied, start - copied));
                next += rules_[r].replacement;
                copied = end;
                ++counts[r];
            }
            offset = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
        }
        pcre2_match_data_free(match);
        if (replaced) {
            next.append(current.substr(copied));
            owned.swap(next);
            current = owned;
            changed = true;
        }
    }
    if (changed) scrubbed = std::move(owned);
    return changed;
}

namespace {

// An ASCII marker as a text of `unit`-byte code units spells it: UTF-16LE puts a NUL after
// each byte.
std::string Spelled(std::string_view ascii, std::size_t unit) {
    if (unit == 1) return std::string(ascii);
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Where `what` starts in `text` at a whole code unit: the first at or after `from`.
std::size_t FindAligned(std::string_view text, std::string_view what, std::size_t from,
                        std::size_t unit) {
    for (auto at = text.find(what, from); at != std::string_view::npos; at = text.find(what, at + 1)) {
        if (at % unit == 0) return at;
    }
    return std::string_view::npos;
}

// The last such place that ends by `before`. Searched forward: a marker is mostly absent,
// and a forward search skips to each candidate's first byte at memchr's speed.
std::size_t FindAlignedBefore(std::string_view text, std::string_view what, std::size_t before,
                              std::size_t unit) {
    std::size_t last = std::string_view::npos;
    for (auto at = FindAligned(text, what, 0, unit); at != std::string_view::npos && at + what.size() <= before;
         at = FindAligned(text, what, at + 1, unit)) {
        last = at;
    }
    return last;
}

// The last line break that ends by `before`: searched backward, as it is mostly near.
std::size_t LastLineBreak(std::string_view text, std::size_t before, std::size_t unit) {
    if (before < unit) return std::string_view::npos;
    for (std::size_t pos = before - unit;;) {
        pos = text.rfind('\n', pos);
        if (pos == std::string_view::npos) return pos;
        if (pos % unit == 0 && (unit == 1 || text[pos + 1] == '\0')) return pos;
        if (pos == 0) return std::string_view::npos;
        --pos;
    }
}

}  // namespace

std::size_t Redactor::SafeCut(std::string_view text, std::size_t limit, Form form) const {
    const std::size_t unit = form == Form::Utf16Le ? 2 : 1;
    const std::string newline_mark = Spelled("\n", unit);
    limit = std::min(limit, text.size());
    const auto newline = LastLineBreak(text, limit, unit);
    if (newline == std::string_view::npos) return 0;
    const std::size_t cut = newline + unit;
    // A private-key block that opened before the cut and has not ended there moves the cut
    // past its end: the rule needs the whole block.
    const auto begin = FindAlignedBefore(text, Spelled("-----BEGIN ", unit), cut, unit);
    if (begin == std::string_view::npos) return cut;
    const auto begin_line_end = FindAligned(text, newline_mark, begin, unit);
    const std::string_view begin_line =
        text.substr(begin, (begin_line_end == std::string_view::npos ? text.size() : begin_line_end) - begin);
    if (FindAligned(begin_line, Spelled("PRIVATE KEY-----", unit), 0, unit) == std::string_view::npos) {
        return cut;
    }
    const auto end = FindAligned(text, Spelled("-----END ", unit), begin, unit);
    if (end != std::string_view::npos && end < cut) return cut;
    if (end == std::string_view::npos) return 0;
    const auto end_line = FindAligned(text, newline_mark, end, unit);
    return end_line == std::string_view::npos ? 0 : end_line + unit;
}

std::string RedactionReport(const std::string& rules_source, const std::vector<RedactionRule>& rules,
                            const std::vector<RedactedEntry>& entries) {
    std::string out = "Redaction: " + rules_source + "\r\nRules:";
    for (const auto& rule : rules) out += " " + rule.name;
    out += "\r\n\r\n";
    bool any = false;
    for (const auto& entry : entries) {
        std::string line;
        for (std::size_t i = 0; i < entry.counts.size() && i < rules.size(); ++i) {
            if (entry.counts[i] == 0) continue;
            line += (line.empty() ? "" : ", ") + rules[i].name + " " + std::to_string(entry.counts[i]);
        }
        if (line.empty()) continue;
        out += entry.member + ": " + line + "\r\n";
        any = true;
    }
    if (!any) out += "Nothing was replaced.\r\n";
    return out;
}

}  // namespace twsupport::text
