#pragma once

// The shell's wildcards for --exclude, as fnmatch(3) without flags reads them: "*" any
// run of characters (separators too), "?" one, "[a-z]" and "[!a-z]" one of a set, "\"
// quoting the next character.

#include <string_view>

namespace twsupport::cli {

struct PatternRule {
    // "\" quotes the next character; where it is a separator it is one, and "/" and "\"
    // match each other.
    bool backslash_quotes = true;
    // ASCII letters match without regard to case, as file names do on Windows.
    bool fold_case = false;
};

// This system's rule: POSIX's fnmatch, or Windows' names.
PatternRule SystemPatternRule();

bool MatchesPathPattern(std::string_view pattern, std::string_view text,
                        PatternRule rule = SystemPatternRule());

}  // namespace twsupport::cli
