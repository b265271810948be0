/*
 * Pins down the text functions with literal inputs and exact outputs: cutting tokens, trimming,
 * coding control characters, splitting key=value lines, composing the support text and reading
 * numbers. The tests share no state and need no order. Positions passed to and from GetToken count
 * from 1, and a position of 0 means that no separator was found. Several tests are tables run
 * through one loop, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "text/line_grammar.h"
#include "text/support_info.h"
#include "text/text_functions.h"

namespace twsupport::text {
namespace {

// The key stands at positions 3 to 11 and the '=' at 13, counted from 1. Skipped blanks do not
// move the caller's start, which stays 1.
TEST(GetToken, KeyOfAnIndentedLineWithSpacesAroundTheSeparator) {
    const std::string line = "  [Company] = Acme";
    std::int32_t start = 1;
    std::int32_t pos = -7;
    EXPECT_EQ(GetToken(line, start, "=", pos, true, true), "[Company]");
    EXPECT_EQ(pos, 13);
    EXPECT_EQ(start, 1);
}

TEST(GetToken, StartBelowOneIsRaisedToOne) {
    std::int32_t start = 0;
    std::int32_t pos = 0;
    EXPECT_EQ(GetToken("ab,cd", start, ",", pos, false, false), "ab");
    EXPECT_EQ(start, 1);
    EXPECT_EQ(pos, 3);
}

// Blanks alone leave pos as it was, unlike a missing separator or a start past the end, which
// write 0; a caller must therefore give pos a value beforehand.
TEST(GetToken, OnlyBlanksGiveEmptyAndLeaveSeparatorPosUnwritten) {
    std::int32_t start = 1;
    std::int32_t pos = 99;
    EXPECT_EQ(GetToken("    ", start, "=", pos, true, true), "");
    EXPECT_EQ(pos, 99);
}

TEST(GetToken, FieldRules) {
    struct Case {
        std::string text;
        std::int32_t start;
        std::string sep;
        bool trim, skip;
        std::string field;
        std::int32_t pos;
    };
    const Case cases[] = {
        {"abc", 1, "=", true, true, "abc", 0},                 // no separator: to the end
        {"a==b", 1, "==", false, false, "a", 2},               // longer separator
        {"x=\"q\" tail", 4, "\"", true, true, "q", 5},         // from a later start
        {"\tk = v", 1, "=", true, true, "\tk", 4},             // a tab is not blank
        {" k =v", 1, "=", false, false, " k ", 4},             // no trimming
        {" k =v", 1, "=", false, true, "k ", 4},               // skip blanks only
        {"abc", 9, "=", false, false, "", 0},                  // start past the end
    };
    for (const auto& c : cases) {
        std::int32_t start = c.start;
        std::int32_t pos = -1;
        EXPECT_EQ(GetToken(c.text, start, c.sep, pos, c.trim, c.skip), c.field) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
}

TEST(Trim, WhiteSpaceIsSpaceTabLineEndsAndNul) {
    // The length is given because a string built from the literal alone would end at the NUL.
    const std::string all_white = std::string("\t\r\n \0 \t", 7);
    EXPECT_EQ(TrimWhiteSpace(all_white, true, true), "");
    EXPECT_EQ(TrimLeadingWhiteSpace(all_white), "");
    const std::string text = std::string("\0 a b\t\r\n", 8);
    EXPECT_EQ(TrimWhiteSpace(text, true, false), "a b\t\r\n");
    EXPECT_EQ(TrimWhiteSpace(text, false, true), std::string("\0 a b", 5));
    EXPECT_EQ(TrimWhiteSpace(text, false, false), text);
    EXPECT_EQ(TrimLeadingWhiteSpace(" \tx y "), "x y ");
}

TEST(ControlChars, EncodeAndDecode) {
    // Each coded byte becomes its two hexadecimal digits in braces; the double quote, 0x22, is
    // coded as well.
    EXPECT_EQ(EncodeControlChars("a\r\nb\"c\td"), "a{0D}{0A}b{22}c{09}d");
    EXPECT_EQ(DecodeControlChars("a{0D}{0A}b{22}c{09}d"), "a\r\nb\"c\td");
    // The codes themselves are not protected.
    EXPECT_EQ(DecodeControlChars(EncodeControlChars("x{0A}y")), "x\ny");
    EXPECT_EQ(EncodeControlChars(""), "");
}

TEST(LineGrammar, KeysAndValues) {
    struct Case {
        std::string line, key, value;
    };
    // The first '=' splits, so a later one belongs to the value. Only the key is trimmed, and
    // without an '=' the whole line serves as the value, blanks included.
    const Case cases[] = {
        {"  [Company] = Acme", "[Company]", " Acme"},
        {"[Subject]=a=b", "[Subject]", "a=b"},
        {"An ordinary sentence.", "An ordinary sentence.", "An ordinary sentence."},
        {"  [email]  ", "[email]", "  [email]  "},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto kv = ParseKeyValueLine(c.line);
        EXPECT_EQ(kv.key, c.key) << c.line;
        EXPECT_EQ(kv.value, c.value) << c.line;
    }
}

TEST(LineGrammar, TextIsTrimmedThenSplitAtCrLfOnly) {
    std::vector<std::pair<std::string, std::string>> seen;
    // Trimming takes the outer line ends first, so no empty pair is reported. What is left splits
    // at the one CR LF; the lone LF stays inside the value of b.
    ForEachKeyValueLine("\r\n a=1\r\nb=2\nc=3\r\n\r\n", [&](const KeyValueLine& kv) {
        seen.emplace_back(kv.key, kv.value);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"a", "1"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"b", "2\nc=3"}));
}

TEST(SupportInfo, ExactBytesOfTheExample) {
    const std::string full =
        "[Contact Name]=N\r\n[Company]=\r\n[Address]=A1{0D}{0A}A2\r\n[email]=E\r\n"
        "[Telephone]=\r\n";
    // Composing ends the body with two line ends, and the file content adds a third.
    const std::string composed = ComposeSupportInfoText(full, "123", "S", "B");
    EXPECT_EQ(SupportInfoFileContent(composed),
              "[Contact Name]=N\r\n"
              "[Company]=\r\n"
              "[Address]=A1{0D}{0A}A2\r\n"
              "[email]=E\r\n"
              "[Telephone]=\r\n"
              "[Support ID]=[123]\r\n"
              "[Subject]=S\r\n"
              "\r\n"
              "B\r\n"
              "\r\n"
              "\r\n");
}

// An empty argument leaves its line out, but a reference of blanks still gives an empty pair of
// brackets. Brackets already present are not doubled. Line breaks inside the reference or subject
// become blanks, so neither can start a line of its own; the body keeps its breaks.
TEST(SupportInfo, OptionalLinesAndTheSupportReference) {
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "", "", ""), "F\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "   ", "", ""), "F\r\n[Support ID]=[]\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", " [77] ", "", ""), "F\r\n[Support ID]=[77]\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "", "a\r\nb", ""), "F\r\n[Subject]=a  b\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "4\n[Subject]=x\r", "", ""),
              "F\r\n[Support ID]=[4 [Subject]=x]\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "", "", "b1\r\nb2"), "F\r\n\r\nb1\r\nb2\r\n\r\n");
    EXPECT_EQ(ComposeSupportInfoText("F\r\n", "", "", "x"), "F\r\n\r\nx\r\n\r\n");
}

TEST(Numbers, ValAndRounding) {
    struct Case {
        std::string text;
        double value;
    };
    // Blanks are dropped even between digits, so "1 2 3" is 123, and reading stops where the
    // number cannot go on: "1e" is 1.
    const Case cases[] = {
        {"750", 750},   {"  2000  ", 2000}, {"1.5", 1.5}, {"10 MB", 10}, {"", 0},
        {"abc", 0},     {"1 2 3", 123},     {"-4e2x", -400}, {"\t7\n", 7}, {"+3", 3},
        {".5", 0.5},    {"5.", 5},          {"1e", 1},
        {"1e-999", 0},  {"-1e-400", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(3.90625), 4);
    // Results beyond 32 bits are held at the nearest limit, infinities too.
    EXPECT_EQ(RoundHalfEven(1e12), 2147483647);
    EXPECT_EQ(RoundHalfEven(Val("1e999")), 2147483647);
    EXPECT_EQ(RoundHalfEven(Val("-1e999")), -2147483647 - 1);
}

TEST(Numbers, ValOutOfRangeIsDecidedByTheMagnitude) {
    // With 400 zeros the digits alone leave the range of a double, yet the exponent may bring the
    // value back: 10^400 times 10^-400 is 1, and 10^-401 times 10^400 is 0.1.
    const std::string zeros(400, '0');
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"0." + zeros + "1", 0.0},           {"-0." + zeros + "1", 0.0},
        {"1" + zeros + "e-1", inf},          {"-1" + zeros + "e-1", -inf},
        {"1" + zeros + "e-400", 1.0},        {"0." + zeros + "1e400", 0.1},
        {"1" + zeros + "." + zeros, inf},    {"0.001e-99999999999999999999", 0.0},
        {"1e+99999999999999999999", inf},    {zeros + "1e-400", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text.substr(0, 8);
}

}  // namespace
}  // namespace twsupport::text
