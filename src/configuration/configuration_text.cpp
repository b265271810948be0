/*
 * Looks up single settings in configuration text, brings line ends to one form, and splits and
 * matches block lists. cSupportConfiguration normalises text before keeping it, so its lookups can
 * give CR LF to FindSetting as the line separator. A block list value goes through SplitBlockList,
 * and for e-mail addresses its entries are then patterns for MatchLikePattern. Matching has two
 * stages: ParsePattern turns the pattern into tokens, then a table of reachable positions is
 * advanced token by token.
 */
#include "configuration/configuration_text.h"

#include <cstdint>
#include <utility>

#include "text/text_functions.h"

namespace twsupport::configuration {

// Positions exchanged with text::GetToken count from 1, while FindNoCase results and text[] count
// from 0, hence the +1 and -1 steps. In "\r\nA=5" the key is found at 0, key_end is 4 and `after`
// is 4, the index of the 5.
std::string FindSetting(const std::string& Text, const std::string& SettingName,
                        const std::string& KeySeparator, bool DecodeValue,
                        const std::string& LineSeparator) {
    std::string text = Text;
    std::string name = SettingName;
    // With an empty LineSeparator nothing is prefixed, and the key may match anywhere in the text.
    if (!LineSeparator.empty()) {
        // A key counts only at the start of a line; the first line gets a separator too.
        if (!text::StartsWithNoCase(text, LineSeparator)) text = LineSeparator + text;
        if (!text::StartsWithNoCase(name, LineSeparator)) name = LineSeparator + name;
    }

    std::string value;
    const std::size_t found = text::FindNoCase(text, name + KeySeparator);
    if (found != std::string::npos && !KeySeparator.empty()) {
        std::int32_t start = static_cast<std::int32_t>(found + 1);
        std::int32_t key_end = 0;
        (void)text::GetToken(text, start, KeySeparator, key_end, true, true);
        if (key_end > 0) {
            // 0-based index of the character right after the separator.
            const std::size_t after =
                static_cast<std::size_t>(key_end - 1) + KeySeparator.size();
            std::int32_t separator_pos = 0;
            if (after < text.size() && text[after] == '"') {
                start = static_cast<std::int32_t>(after + 2);
                value = text::GetToken(text, start, "\"", separator_pos, true, true);
            } else {
                start = static_cast<std::int32_t>(after + 1);
                value = text::GetToken(text, start, LineSeparator, separator_pos, true, true);
            }
        }
    }
    return DecodeValue ? text::DecodeControlChars(value) : value;
}

std::string NormaliseLineEnds(const std::string& text) {
    // CR LF must go first, or the lone CR step would make two line ends of it.
    std::string s = text::ReplaceAll(text, "\r\n", "\n");
    s = text::ReplaceAll(std::move(s), "\r", "\n");
    return text::ReplaceAll(std::move(s), "\n", "\r\n");
}

std::vector<std::string> SplitBlockList(const std::string& list) {
    std::vector<std::string> entries;
    if (list.empty()) return entries;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t space = list.find(' ', begin);
        if (space == std::string::npos) {
            entries.push_back(list.substr(begin));
            return entries;
        }
        entries.push_back(list.substr(begin, space - begin));
        begin = space + 1;
    }
}

namespace {

// Lenient UTF-8: a byte that starts no well-formed sequence stands for itself. An overlong
// form is not well-formed: it would let bytes outside ASCII spell "*", "#" or "[".
std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    std::string_view rest(s);
    while (!rest.empty()) {
        char32_t cp = 0;
        std::size_t len = text::DecodeUtf8(rest, cp);
        if (len == 0) {
            // Taking one byte keeps the loop moving. A lone byte E9 becomes code point E9 and so
            // equals a well-formed "é".
            cp = static_cast<unsigned char>(rest[0]);
            len = 1;
        }
        out.push_back(cp);
        rest.remove_prefix(len);
    }
    return out;
}

// One step of a parsed pattern. Literal, AnyOne, Digit and Set consume one character, tested by
// Accepts; AnyRun and Empty need not, so MatchLikePattern handles them itself and Accepts answers
// false.
struct Token {
    enum Kind { Literal, AnyRun, AnyOne, Digit, Set, Empty };
    explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}
    Kind kind;
    char32_t ch;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool Accepts(char32_t c) const {
        switch (kind) {
            case Literal: return c == ch;
            case AnyOne: return true;
            case Digit: return c >= U'0' && c <= U'9';
            case Set: {
                bool in = false;
                for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
                return in != negate;
            }
            default: return false;
        }
    }
};

bool ParsePattern(const std::u32string& p, std::vector<Token>& tokens) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (c == U'*') {
            tokens.emplace_back(Token::AnyRun);
        } else if (c == U'?') {
            tokens.emplace_back(Token::AnyOne);
        } else if (c == U'#') {
            tokens.emplace_back(Token::Digit);
        } else if (c == U'[') {
            const std::size_t close = p.find(U']', i + 1);
            if (close == std::u32string::npos) return false;
            std::u32string list = p.substr(i + 1, close - i - 1);
            // The first "]" ends the list, so a list cannot contain one; the loop's own increment
            // then steps past it.
            i = close;
            if (list.empty()) {
                tokens.emplace_back(Token::Empty);  // "[]" stands for nothing
                continue;
            }
            Token t(Token::Set);
            std::size_t k = 0;
            // A "!" alone is an ordinary list character: "[!]" matches an exclamation mark.
            if (list[0] == U'!' && list.size() > 1) {
                t.negate = true;
                k = 1;
            }
            for (; k < list.size(); ++k) {
                // A hyphen makes a range only between two characters: "a-z" is one range, but in
                // "a-" both characters stand for themselves.
                if (k + 2 < list.size() && list[k + 1] == U'-') {
                    if (list[k] > list[k + 2]) return false;
                    t.ranges.emplace_back(list[k], list[k + 2]);
                    k += 2;
                } else {
                    t.ranges.emplace_back(list[k], list[k]);
                }
            }
            tokens.push_back(std::move(t));
        } else {
            tokens.emplace_back(Token::Literal, c);
        }
    }
    return true;
}

}  // namespace

// Tracks all reachable positions at once instead of backtracking, so the work grows with tokens
// times text length. For "ab" against "a*", reach goes from 100 to 010 and then 011; its last cell
// is set, so the text matches.
PatternResult MatchLikePattern(const std::string& text, const std::string& pattern) {
    std::vector<Token> tokens;
    if (!ParsePattern(DecodeUtf8(pattern), tokens)) return PatternResult::Malformed;
    const std::u32string s = DecodeUtf8(text);

    // reach[j]: the tokens so far can cover exactly the first j characters.
    std::string reach(s.size() + 1, '\0');
    // Before the first token only the empty prefix is covered, so an empty pattern matches only
    // empty text.
    reach[0] = 1;
    for (const Token& t : tokens) {
        std::string next(s.size() + 1, '\0');
        for (std::size_t j = 0; j <= s.size(); ++j) {
            if (!reach[j]) continue;
            if (t.kind == Token::AnyRun) {
                // A run may end anywhere from the first reachable position on, which includes all
                // that later starts could add; hence the break.
                for (std::size_t k = j; k <= s.size(); ++k) next[k] = 1;
                break;
            }
            if (t.kind == Token::Empty) {
                next[j] = 1;
            } else if (j < s.size() && t.Accepts(s[j])) {
                next[j + 1] = 1;
            }
        }
        reach = std::move(next);
    }
    return reach[s.size()] ? PatternResult::Match : PatternResult::NoMatch;
}

}  // namespace twsupport::configuration
