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

bool HasByteOrderMark(std::string_view text) {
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

// Whole UTF-16LE units as UTF-8; a lone surrogate is written as its own three bytes (as
// WTF-8 does), so that it comes back the same and a rule can match around it.
std::string Utf16LeToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        char32_t c = Unit(in, i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < in.size()) {
            const char32_t low = Unit(in, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        PutUtf8(out, c);
    }
    return out;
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

// The text of Utf16LeToUtf8 with ASCII replacements back as UTF-16LE; a byte that a rule
// left without its sequence becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    auto follows = [&](std::size_t i, std::size_t n) {
        if (i + n > in.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char b = at(i);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || !follows(i, n)) {
            PutUtf16Le(out, U'\uFFFD');
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (at(i + k) & 0x3Fu);
        PutUtf16Le(out, c);
        i += n;
    }
    return out;
}

// The UTF-16LE bytes of the first `length` bytes of a text of Utf16LeToUtf8.
std::size_t Utf16Bytes(std::string_view utf8, std::size_t length) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if ((b & 0xC0) != 0x80) bytes += b >= 0xF0 ? 4 : 2;
    }
    return bytes;
}

// A text as the rules see it: its bytes, or its UTF-16LE decoded after a byte-order mark
// (`prefix` bytes) up to its last whole unit.
struct Decoded {
    Decoded(std::string_view text, Redactor::Form form) {
        utf16 = form == Redactor::Form::Utf16Le || (form == Redactor::Form::Whole && IsUtf16LeText(text));
        if (!utf16) {
            view = text;
            return;
        }
        prefix = form == Redactor::Form::Whole ? 2 : 0;
        const std::string_view units = text.substr(prefix, (text.size() - prefix) & ~std::size_t{1});
        tail = text.substr(prefix + units.size());
        storage = Utf16LeToUtf8(units);
        view = storage;
    }
    // Where a place of `view` (between whole characters) is in the text.
    std::size_t Offset(std::size_t at) const { return utf16 ? prefix + Utf16Bytes(view, at) : at; }
    // The place of `view` for a place of the text, rounded down to a whole character.
    std::size_t Place(std::size_t at) const {
        if (!utf16) return at;
        std::size_t bytes = prefix;
        std::size_t place = 0;
        while (place < view.size()) {
            std::size_t n = 1;
            while (place + n < view.size() && (static_cast<unsigned char>(view[place + n]) & 0xC0) == 0x80) ++n;
            const std::size_t units = static_cast<unsigned char>(view[place]) >= 0xF0 ? 4 : 2;
            if (bytes + units > at) break;
            bytes += units;
            place += n;
        }
        return place;
    }

    bool utf16 = false;
    std::size_t prefix = 0;
    std::string_view tail;
    std::string storage;
    std::string_view view;
};

// Where the line break before a key block's END line is, from `from`; npos when there is
// none. The rule's end is "\r?\n" and then the END line.
std::size_t FindEndLine(std::string_view text, std::size_t from, const std::string& end_line) {
    const std::string marker = "\n" + end_line;
    const auto at = text.find(marker, from);
    if (at == std::string_view::npos) return at;
    return at > from && text[at - 1] == '\r' ? at - 1 : at;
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
    int group = 0;        // the part that is replaced; 0 is the whole match
    bool lines = true;    // a match never takes in a line break
};

namespace {

// The body of a key block, also of a block that the text cuts off before its end. The
// only rule that spans lines; it goes first, so that no key=value rule takes its BEGIN
// line as a value and leaves the body.
constexpr const char* kPrivateKeyPattern =
    R"re((?s)-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----\r?\n?(?<secret>.+?)(?:\r?\n-----END \1PRIVATE KEY-----|\z))re";

// What follows a key to its value: `key = value`, `key: value`, `"key": "value"`,
// `'key': 'value'`, `<key>value<`. A value is the whole of it: to the closing quote (with
// its backslash escapes) or tag, else to the end of the line; a JSON value that is not a
// string ends at its ',', '}' or ']'; a query or connection-string value that another
// `name=` follows ends at the '&' or ';'. A quoted text or word that a ':' or '=' follows is
// the next key, not this one's value: the value then runs to the end of the line.
std::string ValueOfKey() {
    const std::string dq = R"re("((?:[^"\\\r\n]|\\.)*)"(?![ \t]*[:=]))re";
    const std::string sq = R"re('((?:[^'\\\r\n]|\\.)*)'(?![ \t]*[:=]))re";
    const std::string literal = R"re(([^\s"',}\]:=][^\s,}\]:=]*)(?=[\s,}\]]|$))re";
    const std::string rest = R"re((\S(?:[^\r\n]*\S)?))re";
    return "(?|[\"'][ \\t]*[:=][ \\t]*(?|" + dq + "|" + sq + "|" + literal + "|" + rest + ")" +
           R"re(|=(?|([^\s&;"']+)(?=[&;][\w .%-]+=))re" + "|" + dq + "|" + sq + "|" + rest + ")" +
           "|[ \\t]*[:=][ \\t]*(?|" + dq + "|" + sq + "|" + rest + ")" + R"re(|>([^<\r\n]+)))re";
}

}  // namespace

std::vector<RedactionRule> BuiltinRedactionRules(const std::string& home) {
    // Keys that end in the word too (db_password, client_secret, access_token). One rule a
    // word: a pattern that begins with one literal is found far faster than an alternation.
    const std::string value = ValueOfKey();
    std::vector<RedactionRule> rules = {
        {"private-key", kPrivateKeyPattern},
        {"password", "(?i)(?:passw(?:or)?d|(?<![a-z])p(?:wd|ass))" + value},
        {"secret", "(?i)secret(?:[_.-]?access)?(?:[_.-]?key)?" + value},
        {"token", "(?i)token" + value},
        {"api-key", "(?i)api[_-]?key" + value},
        // Proxy-Authorization too: it ends in the same word; and Set-Cookie.
        {"authorization-header", "(?i)authorization" + value},
        {"cookie", "(?i)cookie" + value},
        // Found from its "://" (a search from every letter of a scheme would be slow); the
        // password runs to the last '@' before the host.
        {"url-credentials", R"re((?<=[A-Za-z0-9+.-])://[^/\s:]*:([^\s/?#]*)@)re"},
    };
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Only an absolute folder below the root: "/" or "//" would take every slash.
    if (folder.size() > 1 && folder[0] == '/') {
        rules.push_back({"home-folder", "(" + Quoted(folder) + ")(?![A-Za-z0-9._-])", "~"});
    }
    return rules;
}

namespace {

// True when the pattern turns on (?s), with which "." would take line breaks.
bool TakesLineBreaks(const std::string& pattern) {
    for (auto at = pattern.find("(?"); at != std::string::npos; at = pattern.find("(?", at + 2)) {
        std::size_t backslashes = 0;
        while (backslashes < at && pattern[at - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 != 0) continue;
        for (std::size_t i = at + 2; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (c == 's') return true;
            if (c == '-' || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '^')) break;
        }
    }
    return false;
}

}  // namespace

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
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = where + "not \"name = pattern\" or \"builtin\"";
            return false;
        }
        RedactionRule rule;
        rule.name = TrimSpaces(line.substr(0, equals));
        // Only the spaces after "=" go: a pattern may end in a space of its own.
        const auto start = line.find_first_not_of(" \t", equals + 1);
        rule.pattern = start == std::string::npos ? "" : line.substr(start);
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
        if (TakesLineBreaks(rule.pattern)) {
            error = where + "the rule " + rule.name + " uses (?s), but a rule matches within a line";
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

bool IsUtf16LeText(std::string_view head) {
    if (!HasByteOrderMark(head)) return false;
    const std::size_t end = std::min(head.size(), kBinaryProbe);
    if (end <= 2) return true;
    for (std::size_t i = 3; i < end; i += 2) {
        if (head[i] == '\0') return true;
    }
    return false;
}

bool LooksBinary(std::string_view head) {
    if (IsUtf16LeText(head)) return false;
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
        // "^" and "$" are a line's start and end: a rule matches within a line.
        compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern.data()),
                                       rule.pattern.size(), PCRE2_MULTILINE, &code, &offset, nullptr);
        if (compiled->code == nullptr) {
            error = "the rule " + rule.name + " does not compile: " + CompileError(code, offset);
            return nullptr;
        }
        // Without the JIT (a system that forbids it) the interpreter gives the same matches.
        (void)pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
        std::uint32_t groups = 0;
        pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &groups);
        const int named =
            pcre2_substring_number_from_name(compiled->code, reinterpret_cast<PCRE2_SPTR>("secret"));
        compiled->group = named > 0 ? named : groups > 0 ? 1 : 0;
        if (rule.pattern == kPrivateKeyPattern && redactor->key_rule_ < 0) {
            compiled->lines = false;
            redactor->key_rule_ = static_cast<int>(redactor->compiled_.size() - 1);
        }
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
                     Form form, const Start& start) const {
    counts.resize(rules_.size(), 0);
    const Decoded decoded(text, form);
    std::string_view body = decoded.view;
    bool changed = false;
    if (start.within == Start::Within::KeyBlock) {
        // The body went with the piece before; what is left of it goes.
        const auto end = FindEndLine(body, 0, start.end_line);
        const std::size_t skip = end == std::string_view::npos ? body.size() : end;
        changed = skip > 0;
        body.remove_prefix(skip);
    }
    std::string out;
    if (ApplyBytes(body, out, counts)) {
        changed = true;
        body = out;
    }
    if (start.within == Start::Within::Line) {
        // The rest of a value that the piece before replaced.
        const auto end = std::min(body.find('\n'), body.find('\r'));
        const std::size_t skip = end == std::string_view::npos ? body.size() : end;
        changed = changed || skip > 0;
        body.remove_prefix(skip);
    }
    if (!changed) return false;
    if (!decoded.utf16) {
        scrubbed = std::string(body);
    } else {
        scrubbed = std::string(text.substr(0, decoded.prefix)) + Utf8ToUtf16Le(body) + std::string(decoded.tail);
    }
    return true;
}

namespace {

// One match of a rule from `offset`: false when there is none. A rule that matches within
// a line and found a match over a line break is matched again within the line where that
// match begins, and searched on after it when it matches nothing there.
bool NextMatch(pcre2_code* code, bool lines, std::string_view text, PCRE2_SIZE& offset,
               pcre2_match_data* match, const PCRE2_SIZE*& ovector, PCRE2_SIZE& shift, int& found) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (offset <= text.size()) {
        shift = 0;
        found = pcre2_match(code, subject, text.size(), offset, 0, match, nullptr);
        if (found < 0) return false;
        ovector = pcre2_get_ovector_pointer(match);
        const PCRE2_SIZE start = ovector[0];
        if (!lines || ovector[1] <= start ||
            std::memchr(text.data() + start, '\n', ovector[1] - start) == nullptr) {
            return true;
        }
        const auto before = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        const std::size_t line_start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t line_end = std::min(text.find('\n', start), text.size());
        found = pcre2_match(code, subject + line_start, line_end - line_start,
                            std::max<std::size_t>(offset, line_start) - line_start, 0, match, nullptr);
        if (found >= 0) {
            ovector = pcre2_get_ovector_pointer(match);
            shift = line_start;
            return true;
        }
        offset = line_end + 1;
    }
    return false;
}

}  // namespace

bool Redactor::ApplyBytes(std::string_view text, std::string& scrubbed, RedactionCounts& counts) const {
    std::string owned;
    std::string next;
    std::string_view current = text;
    bool changed = false;
    for (std::size_t r = 0; r < compiled_.size(); ++r) {
        const Compiled& rule = *compiled_[r];
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(rule.code, nullptr);
        if (match == nullptr) continue;
        PCRE2_SIZE offset = 0;
        PCRE2_SIZE copied = 0;
        bool replaced = false;
        const PCRE2_SIZE* ovector = nullptr;
        PCRE2_SIZE shift = 0;
        int found = 0;
        while (NextMatch(rule.code, rule.lines, current, offset, match, ovector, shift, found)) {
            const PCRE2_SIZE match_start = ovector[0] + shift;
            const PCRE2_SIZE match_end = ovector[1] + shift;
            PCRE2_SIZE start = match_start;
            PCRE2_SIZE end = match_end;
            if (rule.group > 0) {
                const auto g = static_cast<std::size_t>(rule.group);
                const bool took_part = rule.group < found && ovector[2 * g] != PCRE2_UNSET;
                start = took_part ? ovector[2 * g] + shift : 0;
                end = took_part ? ovector[2 * g + 1] + shift : 0;
            }
            // A group may lie outside its match (a lookaround holds it): never before what
            // is already written, and within a line for a rule that matches within one.
            const bool replaceable =
                end > start && start >= copied &&
                (!rule.lines || std::memchr(current.data() + start, '\n', end - start) == nullptr);
            if (replaceable) {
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
            offset = match_end > match_start ? match_end : match_start + 1;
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

// Moves `cut` (after a line break of `text`) past every key block that is open there, from
// `from` on; 0 when one is open to the end of `text`.
std::size_t Redactor::BlocksCut(std::string_view text, std::size_t cut, std::size_t from) const {
    if (key_rule_ < 0) return cut;
    const Compiled& rule = *compiled_[static_cast<std::size_t>(key_rule_)];
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(rule.code, nullptr);
    if (match == nullptr) return 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE offset = from;
    while (offset <= text.size()) {
        const int found = pcre2_match(rule.code, subject, text.size(), offset, 0, match, nullptr);
        if (found < 0) break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        if (ovector[0] >= cut) break;
        const auto g = static_cast<std::size_t>(rule.group);
        // Ended by \z, not by its END line: the block goes on past the text.
        if (ovector[2 * g + 1] == ovector[1]) {
            cut = 0;
            break;
        }
        if (ovector[1] > cut) {
            const auto line_end = text.find('\n', ovector[1]);
            if (line_end == std::string_view::npos) {
                cut = 0;
                break;
            }
            cut = line_end + 1;
        }
        offset = ovector[1];
    }
    pcre2_match_data_free(match);
    return cut;
}

std::size_t Redactor::SafeCut(std::string_view text, std::size_t limit, Form form, const Start& start) const {
    const Decoded decoded(text, form);
    const std::string_view view = decoded.view;
    const std::size_t end = decoded.Place(std::min(limit, text.size()));
    std::size_t from = 0;
    if (start.within == Start::Within::KeyBlock) {
        const auto block_end = FindEndLine(view, 0, start.end_line);
        if (block_end == std::string_view::npos) return 0;
        from = view.find(start.end_line, block_end) + start.end_line.size();
    }
    if (end == 0) return 0;
    const auto newline = view.rfind('\n', end - 1);
    if (newline == std::string_view::npos || newline < from) return 0;
    const std::size_t cut = BlocksCut(view, newline + 1, from);
    return cut == 0 ? 0 : decoded.Offset(cut);
}

Redactor::Cut Redactor::LongLineCut(std::string_view text, Form form, const Start& start) const {
    constexpr std::size_t kSeparatorSearch = 64 * 1024;
    const Decoded decoded(text, form);
    const std::string_view view = decoded.view;
    const std::size_t size = view.size();
    const auto at_end = [&](Start::Within within, std::string end_line = {}) {
        Cut cut;
        cut.at = decoded.Offset(size);
        cut.next.within = within;
        cut.next.end_line = std::move(end_line);
        return cut;
    };
    // A BEGIN line that the end cuts off: the next piece begins with it.
    const auto key_begins_at = [&](std::size_t offset) {
        if (key_rule_ < 0) return size;
        const Compiled& rule = *compiled_[static_cast<std::size_t>(key_rule_)];
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(rule.code, nullptr);
        if (match == nullptr) return size;
        std::size_t at = size;
        while (offset <= size) {
            const int found = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(view.data()), size, offset,
                                          PCRE2_PARTIAL_HARD, match, nullptr);
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            if (found == PCRE2_ERROR_PARTIAL) at = ovector[0];
            if (found <= 0) break;
            offset = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
        }
        pcre2_match_data_free(match);
        return at;
    };
    // The END line of a whole BEGIN line at `at` (the rule's own reading of its label), ""
    // for none.
    const auto end_line_of = [&](std::size_t at) {
        const std::string_view begin = "-----BEGIN ";
        const std::string_view tail = "PRIVATE KEY-----";
        if (view.substr(at, begin.size()) != begin) return std::string();
        const std::size_t label_at = at + begin.size();
        std::size_t run = label_at;
        while (run < size && ((view[run] >= 'A' && view[run] <= 'Z') || (view[run] >= '0' && view[run] <= '9') ||
                              view[run] == ' ')) {
            ++run;
        }
        for (std::size_t end = run;; --end) {
            if (view.substr(end, tail.size()) == tail) {
                return "-----END " + std::string(view.substr(label_at, end - label_at)) + std::string(tail);
            }
            if (end == label_at) return std::string();
        }
    };
    // Nothing to cut before: the next piece begins inside a key block when it opens here,
    // else inside the line (a BEGIN line longer than a piece grows to is read as a line).
    const auto inside_from = [&](std::size_t at) {
        const std::size_t begin = key_begins_at(at);
        std::string end_line = begin == at ? end_line_of(at) : std::string();
        if (!end_line.empty()) return at_end(Start::Within::KeyBlock, std::move(end_line));
        if (begin == at || begin >= size) return at_end(Start::Within::Line);
        // Not inside a BEGIN line that the end cuts off.
        Cut cut;
        cut.at = decoded.Offset(begin);
        cut.next.within = Start::Within::Line;
        return cut;
    };
    std::size_t from = 0;
    if (start.within == Start::Within::Line) {
        // The rest of the value ends where Apply ends it, at the first CR or LF.
        const auto end = view.find_first_of("\r\n");
        if (end == std::string_view::npos) return inside_from(0);
        from = end;
    } else if (start.within == Start::Within::KeyBlock) {
        const auto block_end = FindEndLine(view, 0, start.end_line);
        if (block_end == std::string_view::npos) return at_end(Start::Within::KeyBlock, start.end_line);
        from = view.find(start.end_line, block_end) + start.end_line.size();
    }
    // A key block open to the end: the next piece begins inside it. Its BEGIN line may be
    // the rest of a line that this piece loses: the rule reads it all the same.
    if (key_rule_ >= 0) {
        const Compiled& rule = *compiled_[static_cast<std::size_t>(key_rule_)];
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(rule.code, nullptr);
        if (match == nullptr) return at_end(Start::Within::Line);
        PCRE2_SIZE offset = start.within == Start::Within::Line ? 0 : from;
        std::string open_label;
        bool open = false;
        while (offset <= size) {
            const int found = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(view.data()), size, offset, 0,
                                          match, nullptr);
            if (found < 0) break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            const auto g = static_cast<std::size_t>(rule.group);
            if (ovector[2 * g + 1] == ovector[1]) {
                open = true;
                open_label = std::string(view.substr(ovector[2], ovector[3] - ovector[2]));
                break;
            }
            from = std::max<std::size_t>(from, ovector[1]);
            offset = ovector[1];
        }
        pcre2_match_data_free(match);
        if (open) return at_end(Start::Within::KeyBlock, "-----END " + open_label + "PRIVATE KEY-----");
    }
    // The matches in the last line, and the first that the line's end cuts off.
    const auto newline = size == 0 ? std::string_view::npos : view.rfind('\n', size - 1);
    const std::size_t line_start = std::max(from, newline == std::string_view::npos ? 0 : newline + 1);
    // How many matches hold each place strictly inside them, as differences from the place
    // before: one pass however many matches there are.
    std::vector<std::int32_t> held(size - line_start + 2, 0);
    std::size_t open_at = key_begins_at(from);
    for (std::size_t r = 0; r < compiled_.size(); ++r) {
        if (static_cast<int>(r) == key_rule_) continue;
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_[r]->code, nullptr);
        if (match == nullptr) return at_end(Start::Within::Line);
        PCRE2_SIZE offset = line_start;
        while (offset <= size) {
            const int found = pcre2_match(compiled_[r]->code, reinterpret_cast<PCRE2_SPTR>(view.data()), size, offset,
                                          PCRE2_PARTIAL_HARD, match, nullptr);
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            if (found == PCRE2_ERROR_PARTIAL) {
                open_at = std::min<std::size_t>(open_at, ovector[0]);
                break;
            }
            if (found < 0) break;
            const std::size_t first = std::max<std::size_t>(ovector[0], line_start);
            if (ovector[1] > first + 1) {
                ++held[first + 1 - line_start];
                --held[ovector[1] - line_start];
            }
            offset = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
        }
        pcre2_match_data_free(match);
    }
    std::int32_t holding = 0;
    for (auto& place : held) place = holding += place;
    const auto free_at = [&](std::size_t at) { return held[at - line_start] == 0; };
    const auto whole = [&](std::size_t at) {
        return at >= view.size() || (static_cast<unsigned char>(view[at]) & 0xC0) != 0x80;
    };
    // Before what a rule would still need, after a separator that no key or path holds.
    const std::size_t high = open_at;
    const std::size_t low = std::max(line_start, high > kSeparatorSearch ? high - kSeparatorSearch : 0);
    for (std::size_t at = high; at > low; --at) {
        if (view[at - 1] != '\0' && std::strchr(",;}] \t>", view[at - 1]) != nullptr && free_at(at)) {
            Cut cut;
            cut.at = decoded.Offset(at);
            return cut;
        }
    }
    // Not between a scheme and its "://", which the rule of passwords in URLs looks back at.
    for (std::size_t at = high; at > line_start; --at) {
        if (free_at(at) && whole(at) && view.compare(at, 3, "://") != 0) {
            Cut cut;
            cut.at = decoded.Offset(at);
            return cut;
        }
    }
    // One match from the line's start to the end: the rest of the line is its value.
    return inside_from(line_start);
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
