#include "path_pattern.h"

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

// Matches `c` against the set that starts at `p` (just after "["). The set's end goes to
// `end`; false there when the set is not closed, which makes the "[" an ordinary character.
bool InSet(std::string_view p, std::size_t& end, char c, const PatternRule& rule, bool& matched) {
    std::size_t i = 0;
    bool negated = false;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        negated = true;
        ++i;
    }
    bool hit = false;
    bool first = true;
    while (i < p.size() && (first || p[i] != ']')) {
        first = false;
        char low = p[i];
        if (low == '\\' && rule.backslash_quotes && i + 1 < p.size()) low = p[++i];
        ++i;
        char high = low;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            high = p[i + 1];
            i += 2;
            if (high == '\\' && rule.backslash_quotes && i < p.size()) high = p[i++];
        }
        const char f = Folded(c, rule);
        if ((c >= low && c <= high) || (f >= Folded(low, rule) && f <= Folded(high, rule))) hit = true;
    }
    if (i >= p.size()) return false;
    end = i + 1;
    matched = hit != negated;
    return true;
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
                bool matched = false;
                if (InSet(pattern.substr(p + 1), end, text[t], rule, matched)) {
                    if (matched) {
                        step = true;
                        p += 1 + end;
                    }
                } else if (text[t] == '[') {
                    step = true;
                    ++p;
                }
            } else {
                char literal = c;
                std::size_t width = 1;
                if (c == '\\' && rule.backslash_quotes && p + 1 < pattern.size()) {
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
