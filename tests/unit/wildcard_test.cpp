/*
 * Checks file name patterns in which '*' stands for any run of characters, even none, '?' for
 * exactly one, and letter case is ignored.
 */
#include <gtest/gtest.h>

#include "platform/files/files.h"

namespace twsupport::platform {
namespace {

TEST(MatchesPattern, PlatformWildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // "*.*" also takes a name without a dot. Eight '?' need eight characters, so the seven digits
    // of 2024010 fail. A '*' in the name is an ordinary character.
    const Case cases[] = {
        {"README", "*.*", true},         {"a.b.c", "*.*", true},
        {"app.20240101.log", "*.????????.log", true},
        {"app.2024010.log", "*.????????.log", false},
        {"x.dbg", "*.dbg", true},        {"X.DBG", "*.dbg", true},
        {"x.dbgx", "*.dbg", false},      {"abc", "a?c", true},
        {"ac", "a?c", false},            {"aXbXc", "a*b*c", true},
        {"", "*", true},                 {"", "?", false},
        {"log", "*.log", false},         {".log", "*.log", true},
        {"a*bc", "a*c", true},           {"a*c", "a*c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
}  // namespace twsupport::platform
