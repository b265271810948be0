#include "path_pattern.h"

#include <cctype>
#include <cstddef>

namespace twsupport::cli {
namespace {

char Folded(char c, const PatternRule& rule) {
    if (rule.fold_case && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (!rule.backslash_quotes && c == '\\') return '/';
    return c;
}

bool Same(char a, char b, const PatternRule& rule) {
    return Folded(a, rule) == Folded(b, rule);
}

// The named classes of a set ("[[:digit:]]"), as the C locale has them.
bool InClass(std::string_view name, unsigned char c, bool& known) {
    known = true;
    if (name == "alnum") return std::isalnum(c) != 0;
    if (name == "alpha") return std::isalpha(c) != 0;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c) != 0;
    if (name == "digit") return c >= '0' && c <= '9';
    if (name == "graph") return std::isgraph(c) != 0;
    if (name == "lower") return std::islower(c) != 0;
    if (name == "print") return std::isprint(c) != 0;
    if (name == "punct") return std::ispunct(c) != 0;
    if (name == "space") return std::isspace(c) != 0;
    if (name == "upper") return std::isupper(c) != 0;
    if (name == "xdigit") return std::isxdigit(c) != 0;
    known = false;
    return false;
}

enum class SetResult { NotASet, Matches, Fails };

// Reads the set that starts at `p` (just after "[") against `c`, the way fnmatch reads it:
// member by member until one matches, then only the set's end is looked for. A set that is
// not closed is no set (its "[" is an ordinary character); an unknown class name before a
// match, or a "\" or a range that ends the pattern, matches nothing. `end` gets the length
// up to and with the closing "]".
SetResult ReadSet(std::string_view p, std::size_t& end, char c, const PatternRule& rule) {
    std::size_t i = 0;
    bool negated = false;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        negated = true;
        ++i;
    }
    const auto byte = static_cast<unsigned char>(c);
    const auto folded = static_cast<unsigned char>(Folded(c, rule));
    bool hit = false;
    bool first = true;
    for (;;) {
        if (i >= p.size()) return SetResult::NotASet;
        if (p[i] == ']' && !first) break;
        first = false;
        // "[:name:]", when only letters a to y stand between; otherwise "[" is a member.
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            std::size_t j = i + 2;
            while (j < p.size() && p[j] >= 'a' && p[j] < 'z') ++j;
            if (j + 1 < p.size() && p[j] == ':' && p[j + 1] == ']') {
                if (!hit) {
                    bool known = false;
                    hit = InClass(p.substr(i + 2, j - i - 2), byte, known);
                    if (!known) return SetResult::Fails;
                }
                i = j + 2;
                continue;
            }
        }
        if (hit) {
            // Only the end is looked for now: a "-" is no range.
            if (p[i] == '\\' && rule.backslash_quotes && ++i >= p.size()) return SetResult::Fails;
            ++i;
            continue;
        }
        auto low = static_cast<unsigned char>(p[i]);
        if (low == '\\' && rule.backslash_quotes) {
            if (i + 1 >= p.size()) return SetResult::Fails;
            low = static_cast<unsigned char>(p[++i]);
        }
        ++i;
        auto high = low;
        if (i < p.size() && p[i] == '-' && (i + 1 >= p.size() || p[i + 1] != ']')) {
            if (i + 1 >= p.size()) {
                // A "-" that ends the pattern: no range, and nothing unless `c` is the member.
                if (byte != low && folded != static_cast<unsigned char>(Folded(static_cast<char>(low), rule))) {
                    return SetResult::Fails;
                }
                hit = true;
                continue;
            }
            high = static_cast<unsigned char>(p[i + 1]);
            i += 2;
            if (high == '\\' && rule.backslash_quotes) {
                if (i >= p.size()) return SetResult::Fails;
                high = static_cast<unsigned char>(p[i++]);
            }
        }
        const auto flow = static_cast<unsigned char>(Folded(static_cast<char>(low), rule));
        const auto fhigh = static_cast<unsigned char>(Folded(static_cast<char>(high), rule));
        hit = (byte >= low && byte <= high) || (folded >= flow && folded <= fhigh);
    }
    end = i + 1;
    return hit != negated ? SetResult::Matches : SetResult::Fails;
}

}  // namespace

bool MatchesPathPattern(std::string_view pattern, std::string_view text, PatternRule rule) {
    // Greedy with one point to come back to: the last "*" seen takes one more character
    // whenever what follows it fails.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        bool step = false;
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star = ++p;
                star_text = t;
                continue;
            }
            if (c == '?') {
                step = true;
                ++p;
            } else if (c == '[') {
                std::size_t end = 0;
                const SetResult set = ReadSet(pattern.substr(p + 1), end, text[t], rule);
                if (set == SetResult::Matches) {
                    step = true;
                    p += 1 + end;
                } else if (set == SetResult::NotASet && text[t] == '[') {
                    step = true;
                    ++p;
                }
            } else {
                char literal = c;
                std::size_t width = 1;
                if (c == '\\' && rule.backslash_quotes) {
                    // A "\" that quotes nothing makes the pattern match no name, as in fnmatch.
                    if (p + 1 == pattern.size()) return false;
                    literal = pattern[p + 1];
                    width = 2;
                }
                if (width == 2 ? literal == text[t] : Same(literal, text[t], rule)) {
                    step = true;
                    p += width;
                }
            }
        }
        if (step) {
            ++t;
            continue;
        }
        if (star == std::string_view::npos) return false;
        p = star;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace twsupport::cli
