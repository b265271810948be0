// The HTML text of the notification e-mail: escaping and the folding of long lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/notification_text.h"
#include "support/mail_reading.h"

namespace twsupport {
namespace {

TEST(EscapeHtml, WellFormedUtf8IsACharacterAndAnythingElseLatin1Bytes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
        {"\xC3\xA9", "&#233;"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"\xEF\xBF\xBF", "&#65535;"},
        {"\xF4\x8F\xBF\xBF", "&#1114111;"},
        {"\xC0\x80", "&#192;&#128;"},                    // overlong NUL
        {"\xE0\x80\xAF", "&#224;&#128;&#175;"},          // overlong "/"
        {"\xF0\x80\x80\xAF", "&#240;&#128;&#128;&#175;"},  // overlong "/"
        {"\xED\xA0\x80", "&#237;&#160;&#128;"},          // a surrogate
        {"\xF4\x90\x80\x80", "&#244;&#144;&#128;&#128;"},  // above U+10FFFF
        {"\xC3", "&#195;"},                              // cut short
        {"\xFF\x80", "&#255;&#128;"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.in), c.out) << c.in;
}

TEST(FoldHtmlLine, BreaksOnlyWhereHtmlDoesNotCare) {
    const std::string url = "http://files.example/" + std::string(2000, 'u');
    // A word longer than a mail line is kept whole, and the text after it still folds.
    std::string words;
    while (words.size() < 1500) words += "word ";
    const std::string folded = FoldHtmlLine("see " + url + " " + words);
    EXPECT_THAT(folded, ::testing::StartsWith("see\r\n" + url + "\r\n"));
    std::string rejoined;
    for (const auto& line : mail_reading::Lines(folded)) {
        EXPECT_TRUE(line.size() <= 998 || line == url) << line.substr(0, 20);
        rejoined += (rejoined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(rejoined, "see " + url + " " + words);
    // After a "<br>" the line ends without losing a character.
    const std::string brs = std::string(990, 'b') + "<br>" + std::string(20, 'c');
    EXPECT_EQ(FoldHtmlLine(brs), std::string(990, 'b') + "<br>\r\n" + std::string(20, 'c'));
}

}  // namespace
}  // namespace twsupport
