// What the mail sender puts on the wire, and the query-value encoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/internet/internet.h"

namespace twsupport::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

MailMessage Plain() {
    MailMessage m;
    m.sender_name = "Ada";
    m.sender_address = "ada@example.com";
    m.recipient_name = "";
    m.recipient_address = "staff@example.com";
    m.subject = "[1] Subject";
    m.extra_headers = "X-One: 1\r\nX-Two: 2";
    m.body = "<p>a</p>";
    return m;
}

TEST(ComposeMail, HeadersInOrderThenTheBodyWithCrLf) {
    auto m = Plain();
    m.body = "line1\nline2\rline3\r\nend";
    const std::string mail = ComposeMail(m);
    EXPECT_THAT(mail, MatchesRegex("From: \"Ada\" <ada@example.com>\r\n"
                                   "To: <staff@example.com>\r\n"
                                   "Subject: \\[1\\] Subject\r\n"
                                   "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\r\n"
                                   "Message-ID: <[0-9a-f]{16}\\.[0-9]+@example\\.com>\r\n"
                                   "MIME-Version: 1.0\r\n"
                                   "X-One: 1\r\nX-Two: 2\r\n\r\n"
                                   "line1\r\nline2\r\nline3\r\nend\r\n"));
}

TEST(ComposeMail, NamesAreQuotedOrEncoded) {
    auto m = Plain();
    m.sender_name = "O\"Brien \\ Co";
    EXPECT_THAT(ComposeMail(m), StartsWith("From: \"O\\\"Brien \\\\ Co\" <ada@example.com>\r\n"));
    m.sender_name = "=?UTF-8?B?SGk=?=";  // looks encoded: encoded for real, so it reads as typed
    EXPECT_THAT(ComposeMail(m), StartsWith("From: =?UTF-8?B?PT9VVEYtOD9CP1NHaz0/PQ==?= <ada@"));
}

TEST(ComposeMail, SubjectWordsOutsideAsciiAreEncodedWordsAndLongSubjectsFolded) {
    auto m = Plain();
    m.subject = "[7] Caf\xC3\xA9 cr\xC3\xA8me ok";
    // "Café crème" is one run, so the space between the two words survives decoding.
    EXPECT_THAT(ComposeMail(m), HasSubstr("Subject: [7] =?UTF-8?B?Q2Fmw6kgY3LDqG1l?= ok\r\n"));

    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    m.subject = words;
    const std::string mail = ComposeMail(m);
    const auto begin = mail.find("Subject:");
    const auto end = mail.find("\r\nDate:");
    const std::string header = mail.substr(begin, end - begin);
    EXPECT_THAT(header, HasSubstr("\r\n word"));
    std::size_t line_start = 0;
    while (line_start < header.size()) {
        std::size_t line_end = header.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = header.size();
        EXPECT_LE(line_end - line_start, 78u);
        line_start = line_end + 2;
    }
}

TEST(ComposeMail, LineBreaksInHeaderValuesAreRemoved) {
    auto m = Plain();
    m.subject = "a\r\nBcc: x@example.com\nc";
    m.recipient_name = "Staff\r\nX-Evil: 1";
    m.extra_headers = "X-One: 1\r\n\r\nX-Two: 2\n";
    const std::string mail = ComposeMail(m);
    EXPECT_THAT(mail, HasSubstr("Subject: aBcc: x@example.comc\r\n"));
    EXPECT_THAT(mail, HasSubstr("To: \"StaffX-Evil: 1\" <staff@example.com>\r\n"));
    EXPECT_THAT(mail, HasSubstr("X-One: 1\r\nX-Two: 2\r\n\r\n"));
    EXPECT_THAT(mail, Not(HasSubstr("\r\nBcc:")));
}

TEST(UrlEncodeValue, KeepsOnlyTheUnreservedCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d?e/f", "a%20b%26c%3Dd%3Fe%2Ff"},
        {"ada+x@example.com", "ada%2Bx%40example.com"},
        {"[123]", "%5B123%5D"},
        {"\xC3\xA9\r\n%", "%C3%A9%0D%0A%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncodeValue(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace twsupport::platform
