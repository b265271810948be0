// The configuration text: lookup rules, getters, block lists, line ends and the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "configuration/configuration_text.h"
#include "support/test_env.h"
#include "twsupport/support_configuration.h"

namespace twsupport::test {
namespace {

using configuration::FindSetting;
using configuration::MatchLikePattern;
using configuration::NormaliseLineEnds;
using configuration::PatternResult;
using configuration::SplitBlockList;

// A configuration object holding `text` (line ends normalised), with no cache behind it.
class ConfigTest : public EnvTest {
protected:
    // Replaces the text set before and returns the fixture's own object, so a test can chain a
    // getter onto the call or go on using config.
    cSupportConfiguration& With(const std::string& text) {
        config.SetConfigurationText(text);
        return config;
    }
    // Built after the EnvTest base, so the search for a cache that construction makes runs inside
    // the test's own folders.
    cSupportConfiguration config;
};

// The default comes back only when the name occurs nowhere in the text. A name that occurs, but
// not at the start of a line with "=" right after it, gives an empty string: "xy=1" asked for x
// yields "", while "nothing here" yields "d". An empty name also gives "".
TEST_F(ConfigTest, GetSettingFollowsTheLookupRules) {
    struct Case {
        const char* text;
        const char* name;
        // The rows use "d", so a returned default can't be confused with an empty value.
        const char* def;
        const char* expected;
    } cases[] = {
        {"supportfile.limits.warning=900", "supportfile.limits.warning", "d", "900"},
        {"a=1\r\nkey=  value with spaces  \r\nb=2", "key", "d", "value with spaces"},
        {"a=1\r\nkey=\tvalue\t\r\n", "key", "d", "\tvalue\t"},  // tabs stay
        {"KEY=upper", "key", "d", "upper"},
        {"key=first\r\nkey=second", "key", "d", "first"},
        {" key=indented", "key", "d", ""},          // the name occurs, so no default
        {"key =spaced", "key", "d", ""},
        {"xy=1", "x", "d", ""},
        {"nothing here", "x", "d", "d"},
        {"a=1", "", "d", ""},
        {"a=1\r\nkey=", "key", "d", ""},            // at the very end of the text
        {"key=\"two\r\nlines\" dropped\r\nb=2", "key", "d", "two\r\nlines"},
        {"key=\"  open to the end\r\nb=2", "key", "d", "open to the end\r\nb=2"},
        {"key=  \"not quoted\"", "key", "d", "\"not quoted\""},
        {"key=a{0D}{0A}b", "key", "d", "a{0D}{0A}b"},  // escape codes stay
        {"[section]\r\nkey=v=w", "key", "d", "v=w"},
        {"prefixkey=1\r\nkey=2", "key", "d", "2"},
    };
    // A quote directly after "=" lets the value run over line ends up to the next quote, and what
    // follows that quote is dropped. Without a closing quote the value runs to the end of the
    // text. A space before the quote makes it an ordinary character that stays in the value.
    for (const auto& c : cases) {
        EXPECT_EQ(With(c.text).GetSetting(c.name, c.def), c.expected) << c.text;
    }
}

// The arguments are the text, the name, the mark between name and value, whether escape codes are
// decoded, and the line separator.
TEST(FindSetting, DecodesWhenAskedAndWorksWithoutALineSeparator) {
    EXPECT_EQ(FindSetting("k=a{0D}{0A}b", "k", "=", true, "\r\n"), "a\r\nb");
    // With no line separator a name needs no line start and a value has no line end. The k inside
    // "xk" is therefore the first hit, and its value is all the rest, "1;k=2".
    EXPECT_EQ(FindSetting("xk=1;k=2", "k", "=", false, ""), "1;k=2");
    EXPECT_EQ(FindSetting("a: 1\r\nb: 2", "b", ":", false, "\r\n"), "2");
}

TEST_F(ConfigTest, GettersReadTheirKeys) {
    // The spelling of the keys is mixed on purpose, because the getters must find them whatever
    // the case.
    With("SupportFile.Server.Email=mail.example:2525\r\n"
         "SUPPORTFILE.SERVER.FTP=ftp.example/\r\n"
         "supportfile.location.ProdA=incoming/proda/\r\n"
         "supportfile.locationurl.proda=http://files.example/proda/\r\n"
         "supportfile.limits.warning=  2000  \r\n"
         "supportfile.limits.max=1.5\r\n"
         "supportfile.UploadNotify.URL=http://notify.example/n\r\n"
         "supportfile.UploadNotify.EmailAddress=staff@example.com\r\n"
         "supportfile.UploadNotify.EmailName=Support Staff\r\n");
    EXPECT_EQ(config.EmailServer(), "mail.example:2525");
    EXPECT_EQ(config.SupFileUploadServer(), "ftp.example/");
    EXPECT_EQ(config.SupFileUploadPath("ProdA"), "incoming/proda/");
    // The product name becomes part of the key that is looked up, so it too is found without
    // regard to case.
    EXPECT_EQ(config.SupFileUploadPath("proda"), "incoming/proda/");
    EXPECT_EQ(config.SupFileDownloadPath("PRODA"), "http://files.example/proda/");
    // A product without a line of its own gives an empty path, not the path of another product.
    EXPECT_EQ(config.SupFileUploadPath("other"), "");
    EXPECT_EQ(config.SupFileWarningSize(), 2000);
    EXPECT_EQ(config.SupFileMaxSize(), 2);
    EXPECT_EQ(config.SupFileNotifyURL(), "http://notify.example/n");
    EXPECT_EQ(config.SupFileNotifyEmailAddress(), "staff@example.com");
    EXPECT_EQ(config.SupFileNotifyEmailName(), "Support Staff");
}

// A half goes to the even neighbour, so 1.5 and 2.5 both give 2. Reading stops at the first
// character that can't belong to a number ("10 MB" gives 10), text with no number in front gives
// 0, and a value too large for 32 bits stops at 2147483647.
TEST_F(ConfigTest, SizesAreReadAsNumbersRoundedHalfToEven) {
    struct Case {
        const char* value;
        std::int32_t expected;
    } cases[] = {
        {"750", 750}, {"1.5", 2}, {"2.5", 2}, {"10 MB", 10}, {"", 0},
        {"MB", 0}, {"-3", -3}, {"1e3", 1000}, {"99999999999", 2147483647},
    };
    for (const auto& c : cases) {
        // The value ends the text without a line end, so the row with "" also covers a key with
        // nothing at all after it.
        With(std::string("supportfile.limits.warning=") + c.value);
        EXPECT_EQ(config.SupFileWarningSize(), c.expected) << c.value;
    }
}

TEST_F(ConfigTest, AnEmptyConfigurationGivesTheDefaults) {
    EXPECT_EQ(config.EmailServer(), "");
    EXPECT_EQ(config.SupFileUploadServer(), "");
    EXPECT_EQ(config.SupFileWarningSize(), 0);
    EXPECT_EQ(config.SupFileMaxSize(), 0);
    // An absent list has no entries, so even an empty id is not blocked. Compare the list with two
    // spaces in a row, which does hold an empty entry.
    EXPECT_FALSE(config.IsTWQUIDBlocked(""));
    EXPECT_FALSE(config.IsEmailAddressBlocked("a@b.c"));
    EXPECT_FALSE(config.Loaded());
}

TEST_F(ConfigTest, BlockedIdsAreWholeEntriesWithoutRegardToCase) {
    With("blocked.twquids=abc  def\r\n");
    EXPECT_TRUE(config.IsTWQUIDBlocked("ABC"));
    // The id asked about is trimmed before it is compared; the list itself is not, as its double
    // space shows.
    EXPECT_TRUE(config.IsTWQUIDBlocked(" abc "));
    EXPECT_TRUE(config.IsTWQUIDBlocked("def"));
    EXPECT_TRUE(config.IsTWQUIDBlocked(""));  // the empty entry between the two spaces
    EXPECT_FALSE(config.IsTWQUIDBlocked("ab"));
    // The id is compared with one entry at a time, never with the list as a whole, so text that
    // spans two entries does not match.
    EXPECT_FALSE(config.IsTWQUIDBlocked("abc def"));

    With("blocked.twquids=abc\r\n");
    // With no doubled space there is no empty entry, and the empty id is free again.
    EXPECT_FALSE(config.IsTWQUIDBlocked(""));

    // Letters of the single-byte code page beyond ASCII fold too.
    With("blocked.twquids=\xC3\x84" "BC\r\nblocked.emailaddresses=jos\xC3\x89" "@*\r\n");
    // The literal is in two parts because a hex escape takes in every hex digit that follows, and
    // b and c are hex digits.
    EXPECT_TRUE(config.IsTWQUIDBlocked("\xC3\xA4" "bc"));
    EXPECT_TRUE(config.IsEmailAddressBlocked("jos\xC3\xA9@x.example"));
    // Folding joins the upper and lower case of a letter but keeps its accent, so a plain e does
    // not match.
    EXPECT_FALSE(config.IsEmailAddressBlocked("jose@x.example"));
}

TEST_F(ConfigTest, BlockedAddressesArePatterns) {
    // Spaces separate the entries, so a pattern can't contain one.
    With("blocked.emailaddresses=*@spam.example exact@example.com user#@num.example "
         "[a-c]?@set.example [!x]@not.example\r\n");
    EXPECT_TRUE(config.IsEmailAddressBlocked("anyone@SPAM.example"));
    EXPECT_TRUE(config.IsEmailAddressBlocked("  Exact@Example.com "));
    // A pattern must cover the whole address; a longer address that merely begins with it passes.
    EXPECT_FALSE(config.IsEmailAddressBlocked("exact@example.com.au"));
    EXPECT_TRUE(config.IsEmailAddressBlocked("user7@num.example"));
    EXPECT_FALSE(config.IsEmailAddressBlocked("userx@num.example"));
    // The set takes the b and "?" takes the z, so this entry needs exactly two characters before
    // the "@".
    EXPECT_TRUE(config.IsEmailAddressBlocked("bz@set.example"));
    EXPECT_FALSE(config.IsEmailAddressBlocked("dz@set.example"));
    EXPECT_TRUE(config.IsEmailAddressBlocked("y@not.example"));
    EXPECT_FALSE(config.IsEmailAddressBlocked("x@not.example"));

    // A malformed pattern ends the test: the entry after it is never tried.
    With("blocked.emailaddresses=[abc@x.example ada@example.com\r\n");
    EXPECT_FALSE(config.IsEmailAddressBlocked("ada@example.com"));
    With("blocked.emailaddresses=ada@example.com [abc@x.example\r\n");
    // Entries are tried from left to right and the first match decides, so the malformed entry
    // behind it does no harm.
    EXPECT_TRUE(config.IsEmailAddressBlocked("ada@example.com"));
}

// Case counts here: "M" is outside "[a-z]". An empty set "[]" consumes nothing, a lone "!" in
// brackets is an ordinary character, and a "-" at either end of a set stands for itself. A set
// that is never closed, or a range that runs backwards, is reported as Malformed and not as
// NoMatch.
TEST(PatternLanguage, MatchesTheWholeText) {
    struct Case {
        const char* text;
        const char* pattern;
        PatternResult expected;
    } cases[] = {
        {"", "", PatternResult::Match},
        {"", "*", PatternResult::Match},
        {"abc", "*", PatternResult::Match},
        {"abc", "a*c", PatternResult::Match},
        {"ac", "a*c", PatternResult::Match},
        {"abcd", "a*c", PatternResult::NoMatch},
        {"abc", "a?c", PatternResult::Match},
        {"ac", "a?c", PatternResult::NoMatch},
        {"a5", "a#", PatternResult::Match},
        {"0-9", "#-#", PatternResult::Match},
        // Bytes that are not well-formed UTF-8 stand for themselves, never for "*" or "#".
        {"anything", "\xC0\xAA", PatternResult::NoMatch},
        {"\xC0\xAA", "\xC0\xAA", PatternResult::Match},
        {"5", "\xC0\xA3", PatternResult::NoMatch},
        {"\xC0\xA3", "\xC0\xA3", PatternResult::Match},
        {"\xED\xA0\x80", "???", PatternResult::Match},
        {"ax", "a#", PatternResult::NoMatch},
        {"m", "[a-z]", PatternResult::Match},
        {"M", "[a-z]", PatternResult::NoMatch},
        {"-", "[a-]", PatternResult::Match},
        {"-", "[-a]", PatternResult::Match},
        {"b", "[!a-c]", PatternResult::NoMatch},
        {"d", "[!a-c]", PatternResult::Match},
        {"!", "[!]", PatternResult::Match},
        {"*", "[*]", PatternResult::Match},
        {"x", "[*]", PatternResult::NoMatch},
        {"ab", "a[]b", PatternResult::Match},
        {"é@x", "?@x", PatternResult::Match},  // one character, not one byte
        {"abc", "[abc", PatternResult::Malformed},
        {"abc", "a[z-a]c", PatternResult::Malformed},
        {"a]", "a]", PatternResult::Match},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", PatternResult::NoMatch},
    };
    // The last row has many stars over a long run of a's and can't match, so a matcher that tried
    // every way of sharing out the a's would take very long on it.
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLikePattern(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    }
}

TEST(BlockList, SplitsAtEverySingleSpace) {
    using V = std::vector<std::string>;
    // Empty text gives no entries rather than one empty entry, which would block the empty id.
    EXPECT_EQ(SplitBlockList(""), V{});
    EXPECT_EQ(SplitBlockList("a"), V{"a"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ(SplitBlockList("a b"), (V{"a", "b"}));
    EXPECT_EQ(SplitBlockList("a  b"), (V{"a", "", "b"}));
}

// A CR followed by LF is one line end, but LF followed by CR is two. In "a\r\r\nb" the first CR
// stands alone and the second pairs with the LF, which makes two ends.
TEST(LineEnds, EveryKindBecomesCrLf) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},       {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},           {"a\r\r\nb", "a\r\n\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},       {"", ""},
        {"no line end", "no line end"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseLineEnds(c.in), c.out) << c.in;
}

TEST_F(ConfigTest, SettingATextNormalisesIt) {
    With("a=1\nsupportfile.limits.warning=5\rb=2");
    // Only existing line ends change; none is added after the last line.
    EXPECT_EQ(config.ConfigurationText(), "a=1\r\nsupportfile.limits.warning=5\r\nb=2");
    EXPECT_EQ(config.SupFileWarningSize(), 5);
    EXPECT_TRUE(config.Loaded());
    // Text set by the caller counts as loaded but not as downloaded.
    EXPECT_FALSE(config.Downloaded());
}

// The cache: where construction finds it.
class CacheTest : public EnvTest {
protected:
    std::string CommonCache() const { return tree.Path("common/Tarnwell/Support File/TWSupport.cfg"); }
    std::string LibraryCache() const { return tree.Path("lib/TWSupport.cfg"); }
    std::string StateCache() const { return tree.Path("state/TWSupport.cfg"); }
    // Must run before the object under test is built, since construction reads the cache.
    static void Write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the content is in the file when the helper returns.
        std::ofstream(path, std::ios::binary) << content;
    }
};

TEST_F(CacheTest, ConstructionLoadsTheCommonCacheWithItsLineEndsNormalised) {
    Write(CommonCache(), "supportfile.server.ftp=ftp.example/\nsupportfile.limits.warning=7\n");
    cSupportConfiguration config;
    EXPECT_TRUE(config.Loaded());
    EXPECT_FALSE(config.Downloaded());
    EXPECT_EQ(config.SupFileUploadServer(), "ftp.example/");
    EXPECT_EQ(config.SupFileWarningSize(), 7);
    EXPECT_EQ(config.ConfigurationText(),
              "supportfile.server.ftp=ftp.example/\r\nsupportfile.limits.warning=7\r\n");
    EXPECT_EQ(config.CacheFile(), CommonCache());
    EXPECT_EQ(config.ConfigFileURL(), "https://support.tarnwell.example/support/support.cfg");
}

// A cache file of zero length counts as no cache, so the search goes on to the next place.
TEST_F(CacheTest, AnEmptyCommonCacheGivesWayToTheLibraryFolder) {
    Write(CommonCache(), "");
    Write(LibraryCache(), "supportfile.limits.max=9\r\n");
    cSupportConfiguration config;
    EXPECT_EQ(config.SupFileMaxSize(), 9);
    EXPECT_EQ(config.CacheFile(), LibraryCache());
}

TEST_F(CacheTest, WithoutACommonFolderTheLibraryAndThenTheOwnStateFolderAreRead) {
    // A common folder that cannot be made: its place is taken by a plain file.
    settings.common_appdata = tree.Write("a-file", "x");
    // Changes to settings take effect only through Apply, so it has to come before the object is
    // built.
    Apply();
    // The library folder has no cache here, so the search passes it and ends at the state folder.
    Write(StateCache(), "supportfile.limits.max=3\r\n");
    cSupportConfiguration config;
    EXPECT_EQ(config.SupFileMaxSize(), 3);
    EXPECT_EQ(config.CacheFile(), StateCache());
}

TEST_F(CacheTest, NoCacheLeavesTheObjectEmpty) {
    cSupportConfiguration config;
    EXPECT_FALSE(config.Loaded());
    EXPECT_EQ(config.ConfigurationText(), "");
    EXPECT_EQ(config.CacheFile(), "");
}

// The file changes after construction, so 4 can come only from a fresh read: 1 would be the text
// first loaded and 2 the text set by hand.
TEST_F(CacheTest, ReadingAgainReturnsToTheCachedState) {
    Write(CommonCache(), "supportfile.limits.max=1\r\n");
    cSupportConfiguration config;
    config.SetConfigurationText("supportfile.limits.max=2");
    Write(CommonCache(), "supportfile.limits.max=4\r\n");
    config.ReadSupportCFGInfo();
    EXPECT_EQ(config.SupFileMaxSize(), 4);
    EXPECT_FALSE(config.Downloaded());
}

}  // namespace
}  // namespace twsupport::test
