#pragma once

// gMock's MatchesRegex reads POSIX regular expressions on Linux but a small dialect of its
// own on Windows (no [...] or {n}): this one is std::regex's (ECMAScript) on both, so that a
// pattern of a test means the same on every system. The whole text must match.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace twsupport::test {

MATCHER_P(MatchesRegex, pattern,
          std::string(negation ? "doesn't match" : "matches") + " regular expression " +
              ::testing::PrintToString(std::string(pattern))) {
    return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace twsupport::test
