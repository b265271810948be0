// The command line's --exclude wildcards: fnmatch's reading on POSIX, and the Windows
// reading, where "\" separates and names match without regard to case.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fnmatch.h>
#endif

#include <string>

#include "path_pattern.h"

namespace twsupport::cli {
namespace {

constexpr PatternRule kPosix{true, false};
constexpr PatternRule kWindows{false, true};

#if !defined(_WIN32)
TEST(PathPattern, ReadsAsFnmatchWithoutFlags) {
    const char* patterns[] = {
        "*", "*.log", "*.*", "?", "??", "a*b*c", "*a", "a*", "logs/*.log", "*/app.log",
        "*app*", "[abc]*", "[!abc]*", "[^a]*", "[a-c]pp.log", "[]]x", "[!]]x", "[a-]x", "[", "[a",
        "x[", "\\*", "\\?x", "a\\", "\\a*", "[\\]]", "*[0-9].log", "*.[ld]og", "***", "", "a?c",
        "/abs/*/app.log", "*/*/*", ".*", "[.]*", "*\\[*", "[[:digit:]]*", "*[[:upper:]]*",
        "[[:alpha:][:digit:]]x", "[[:nope:]]", "[[:digit:]", "[\x80-\xff]*",
    };
    const char* texts[] = {
        "", "a", "ab", "abc", "aXbYc", "app.log", "logs/app.log", "/abs/logs/app.log", "x",
        "]x", "-x", "ax", "*", "?x", "a\\", "[", "[a", "x[", "app1.log", "app.dog", ".hidden",
        "a/b/c", "]", "axc", "a[b", "App.LOG", "1x", "\xe9t\xe9.log",
    };
    for (const char* p : patterns) {
        for (const char* t : texts) {
            EXPECT_EQ(MatchesPathPattern(p, t, kPosix), fnmatch(p, t, 0) == 0)
                << "pattern '" << p << "', text '" << t << "'";
        }
    }
}
#endif

TEST(PathPattern, OnWindowsBackslashSeparatesAndCaseDoesNotCount) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"C:\\Logs\\*.log", "C:\\Logs\\app.log", true},
        {"C:\\Logs\\*.log", "C:/Logs/app.log", true},
        {"c:\\logs\\*.LOG", "C:\\Logs\\App.log", true},
        {"C:\\Logs\\?pp.log", "C:\\Logs\\app.log", true},
        {"C:\\Logs\\*.log", "C:\\Logs\\app.dbg", false},
        {"\\\\server\\share\\*.log", "//server/share/x.log", true},
        {"*\\app.log", "Logs/app.log", true},
        {"C:\\[a-c]*", "C:\\Beta", true},
        {"C:\\[!a-c]*", "C:\\beta", false},
        {"\\*", "\\x", true},  // no quoting: "\" then any name
        {"\\*", "*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesPathPattern(c.pattern, c.text, kWindows), c.match)
            << "pattern '" << c.pattern << "', text '" << c.text << "'";
    }
}

}  // namespace
}  // namespace twsupport::cli
