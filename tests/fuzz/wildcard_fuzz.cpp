// The two pattern matchers against plain recursive references: the file-name wildcard
// ("*", "?", ASCII case folded, "*.*" for every name) and the block-list pattern language
// ("*", "?", "#", "[list]", "[!list]", ranges) on ASCII text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configuration/configuration_text.h"
#include "fuzz_support.h"
#include "platform/files/files.h"

namespace {

// Each input gives a pattern and a text, which go through the library's two matchers and through
// small references written here; the answers must agree. The file-name matcher is compared on
// whatever bytes come, the block-list matcher only when both strings are ASCII. For the latter the
// pattern is first compiled into elements, so that the verdict "malformed" is compared too, and
// the elements are then matched. Both references recurse over a position in the text and one in
// the pattern, and keep each answer in a table.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Memoised recursion: matches[n][p] for the rest of the name from n and of the pattern
// from p.
bool GlobReference(const std::string& name, const std::string& pattern) {
    // Only the whole pattern "*.*" is special and matches a name without a dot; "a*.*" still needs
    // one.
    if (pattern == "*.*") return true;
    // One row and one column more than there are characters, since either position may stand at
    // the end. -1 is "not worked out yet"; without the table, a pattern with many stars would work
    // out the same pairs again and again.
    std::vector<std::vector<int>> memo(name.size() + 1, std::vector<int>(pattern.size() + 1, -1));
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t n, std::size_t p) {
        // The reference stays valid through the recursion because the table is never resized.
        int& m = memo[n][p];
        if (m >= 0) return m == 1;
        bool r;
        if (p == pattern.size()) {
            r = n == name.size();
        } else if (pattern[p] == '*') {
            // A star takes nothing and the pattern moves on, or it takes one character and stays.
            // For "ab" against "*b", (0,0) tries (0,1), where "b" is not "a", then (1,0), whose
            // (1,1) matches and reaches the end at (2,2).
            r = match(n, p + 1) || (n < name.size() && match(n + 1, p));
        } else {
            r = n < name.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n])) &&
                match(n + 1, p + 1);
        }
        m = r ? 1 : 0;
        return r;
    };
    return match(0, 0);
}

// The pattern as a list of elements; nullopt when it is malformed ("[" without "]", a
// falling range).
struct Element {
    enum Kind { Any, One, Digit, Set, Literal, Nothing };
    explicit Element(Kind k, char c = 0) : kind(k), literal(c) {}
    Kind kind;
    char literal;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
};

std::optional<std::vector<Element>> Compile(const std::string& pattern) {
    std::vector<Element> out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*') {
            out.emplace_back(Element::Any);
        } else if (c == '?') {
            out.emplace_back(Element::One);
        } else if (c == '#') {
            out.emplace_back(Element::Digit);
        } else if (c == '[') {
            // The first "]" closes the list, so a list cannot hold one: "[]a]" is the empty
            // element followed by the literals "a" and "]".
            const std::size_t close = pattern.find(']', i + 1);
            if (close == std::string::npos) return std::nullopt;
            if (close == i + 1) {
                out.emplace_back(Element::Nothing);  // "[]" stands for the empty text
                i = close;
                continue;
            }
            Element e(Element::Set);
            std::size_t k = i + 1;
            // "!" negates only when something follows it within the brackets; "[!]" is a list that
            // holds "!" itself.
            if (pattern[k] == '!' && close > k + 1) {
                e.negated = true;
                ++k;
            }
            for (; k < close; ++k) {
                // A range needs both its ends inside the brackets. In "[a-c]" the closing bracket
                // is at 4, so 1 + 2 < 4 holds and a to c is one range; in "[a-]" it is at 3, and
                // "a" and "-" are taken singly.
                if (k + 2 < close && pattern[k + 1] == '-') {
                    if (pattern[k + 2] < pattern[k]) return std::nullopt;
                    e.ranges.emplace_back(pattern[k], pattern[k + 2]);
                    k += 2;
                } else {
                    e.ranges.emplace_back(pattern[k], pattern[k]);
                }
            }
            out.push_back(e);
            i = close;
        } else {
            out.emplace_back(Element::Literal, c);
        }
    }
    return out;
}

// Unlike the file-name reference, this one compares letters with their case. A negated list still
// has to take a character: "[!a]" does not match the empty text.
bool LikeReference(const std::string& text, const std::vector<Element>& pattern) {
    std::vector<std::vector<int>> memo(text.size() + 1, std::vector<int>(pattern.size() + 1, -1));
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t n, std::size_t p) {
        int& m = memo[n][p];
        if (m >= 0) return m == 1;
        bool r = false;
        if (p == pattern.size()) {
            r = n == text.size();
        } else if (pattern[p].kind == Element::Nothing) {
            r = match(n, p + 1);
        } else if (pattern[p].kind == Element::Any) {
            r = match(n, p + 1) || (n < text.size() && match(n + 1, p));
        } else if (n < text.size()) {
            const Element& e = pattern[p];
            const char c = text[n];
            bool one = false;
            switch (e.kind) {
                case Element::One: one = true; break;
                case Element::Digit: one = c >= '0' && c <= '9'; break;
                case Element::Literal: one = c == e.literal; break;
                case Element::Set: {
                    bool in = false;
                    for (const auto& [lo, hi] : e.ranges) in = in || (c >= lo && c <= hi);
                    one = in != e.negated;
                    break;
                }
                case Element::Any:
                case Element::Nothing: break;
            }
            r = one && match(n + 1, p + 1);
        }
        m = r ? 1 : 0;
        return r;
    };
    return match(0, 0);
}

bool IsAscii(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using twsupport::configuration::PatternResult;
    FuzzedDataProvider in(data, size);
    const std::string pattern = in.ConsumeRandomLengthString(64);
    const std::string name = in.ConsumeRandomLengthString(128);
    FUZZ_CHECK(twsupport::platform::MatchesPattern(name, pattern) == GlobReference(name, pattern));

    // The reference takes one byte for each element, so "?" would cover only part of a character
    // that UTF-8 writes in several bytes.
    if (IsAscii(pattern) && IsAscii(name)) {
        const PatternResult got = twsupport::configuration::MatchLikePattern(name, pattern);
        const auto compiled = Compile(pattern);
        if (!compiled) {
            FUZZ_CHECK(got == PatternResult::Malformed);
        } else {
            FUZZ_CHECK(got != PatternResult::Malformed);
            FUZZ_CHECK((got == PatternResult::Match) == LikeReference(name, *compiled));
        }
    }
    return 0;
}
