// What the mail sender puts on the wire, and the query-value encoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/internet/internet.h"
#include "support/mail_reading.h"
#include "support/regex_matchers.h"

namespace twsupport::platform {
namespace {

using ::testing::HasSubstr;
using test::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Pins down the text that ComposeMail builds from a MailMessage, and the percent-encoding done by
// UrlEncodeValue. The mail tests start from the message made here, change the fields they are
// about, and compare the result either with literal wire text or with what the mail_reading
// helpers decode from it. Reading back shows that folding and encoding lose nothing, while
// separate checks on line length keep the wire form within its limits.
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
    // A lone LF, a lone CR and a CR LF each become one CR LF, and the unended last line gets one
    // too.
    m.body = "line1\nline2\rline3\r\nend";
    const std::string mail = ComposeMail(m);
    // A pattern is needed because the date and the Message-ID differ from run to run. The empty
    // recipient name leaves just the address in angle brackets.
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
    // Inside the quoted name, a quote and a backslash each get a backslash in front.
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
    // Comes to 270 characters (10 words of 6 and 30 of 7, spaces included), so one line of 78
    // cannot hold it.
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    m.subject = words;
    const std::string mail = ComposeMail(m);
    const auto begin = mail.find("Subject:");
    // Relies on Date following Subject directly; the last line's CR LF is left out of the header.
    const auto end = mail.find("\r\nDate:");
    const std::string header = mail.substr(begin, end - begin);
    EXPECT_THAT(header, HasSubstr("\r\n word"));
    std::size_t line_start = 0;
    while (line_start < header.size()) {
        std::size_t line_end = header.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = header.size();
        EXPECT_LE(line_end - line_start, 78u);
        // Skips the CR LF. After the last line this lands past the end of the header, which ends
        // the loop.
        line_start = line_end + 2;
    }
}

TEST(ComposeMail, LineBreaksInHeaderValuesAreRemoved) {
    auto m = Plain();
    m.subject = "a\r\nBcc: x@example.com\nc";
    m.recipient_name = "Staff\r\nX-Evil: 1";
    // Here line breaks part the headers and so are kept, but the blank line must go: it would end
    // the headers early and push X-Two into the body.
    m.extra_headers = "X-One: 1\r\n\r\nX-Two: 2\n";
    const std::string mail = ComposeMail(m);
    EXPECT_THAT(mail, HasSubstr("Subject: aBcc: x@example.comc\r\n"));
    EXPECT_THAT(mail, HasSubstr("To: \"StaffX-Evil: 1\" <staff@example.com>\r\n"));
    EXPECT_THAT(mail, HasSubstr("X-One: 1\r\nX-Two: 2\r\n\r\n"));
    // The words "Bcc:" do stay within the subject; what matters is that they never begin a line.
    EXPECT_THAT(mail, Not(HasSubstr("\r\nBcc:")));
}

// Every header line holds something besides white space and stays within 998 characters.
void ExpectSoundHeaderLines(const mail_reading::Mail& mail, const std::string& what) {
    for (const std::string& line : mail.header_lines) {
        EXPECT_LE(line.size(), 998u) << what;
        // A line of nothing but white space could be taken for the blank line that ends the
        // headers.
        EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << what << ": [" << line << "]";
    }
}

TEST(ComposeMail, HeaderValuesReadBackAsGivenWithinTheLineRules) {
    const std::string e = "\xC3\xA9";
    // With a backslash before each quote this grows to 1200 characters with no space to fold at,
    // more than the 998 a line may hold.
    const std::string quotes(600, '"');
    // Several lengths sit at the edge of a fold: "Subject: " takes 9 characters, so 69 more fill a
    // line of 78 exactly and the trailing space is left over. The two runs of 950 fit a line each,
    // but not one together.
    const std::vector<std::string> values = {
        e + "  " + e,  // the empty token between two encoded words
        std::string(69, 'x') + " ",
        std::string(70, 'x') + "  " + e,
        "a  b",
        "  lead",
        " single lead",
        "trail ",
        "trail  ",
        "   ",
        "",
        "\t",
        std::string(75, 'y') + " \t",
        "x\ty \x1b[31m",
        std::string(2000, ' ') + "z",
        "z" + std::string(2000, ' '),
        std::string(950, 'w') + " " + std::string(950, 'v'),
        quotes,
        std::string(500, '\\') + " and \"" + e + "\"",
        "=?UTF-8?B?SGk=?= " + e,
    };
    for (const std::string& value : values) {
        const std::string what = value.substr(0, 40);
        auto m = Plain();
        m.subject = value;
        m.sender_name = value;
        m.recipient_name = value;
        const auto mail = mail_reading::Split(ComposeMail(m));
        ExpectSoundHeaderLines(mail, what);
        EXPECT_EQ(mail_reading::DecodedHeader(mail, "Subject"), value) << what;
        const auto from = mail_reading::RawHeader(mail, "From");
        // ASSERT leaves the test at once, so a missing header is never dereferenced below.
        ASSERT_TRUE(from) << what;
        if (!value.empty()) {
            EXPECT_EQ(mail_reading::DecodedMailboxName(*from), value) << what;
        }
        const auto to = mail_reading::RawHeader(mail, "To");
        ASSERT_TRUE(to) << what;
        if (!value.empty()) {
            EXPECT_EQ(mail_reading::DecodedMailboxName(*to), value) << what;
        }
    }
}

TEST(ComposeMail, ABodyLineTooLongForOneMailLineGoesOutQuotedPrintable) {
    const std::string url = "http://files.example/" + std::string(1500, 'u') + ".zip";
    // Length is not the only cause: the rows with an accented letter and with a NUL byte are
    // short, yet are expected in quoted-printable as well. In the second row it is the trailing
    // space that makes 999 characters.
    struct Case {
        std::string body;
        std::string decoded;  // the body with CR LF line ends
    } cases[] = {
        {"<a href=\"" + url + "\">x</a>\n", "<a href=\"" + url + "\">x</a>\r\n"},
        {std::string(998, 'a') + " \r\nnext", std::string(998, 'a') + " \r\nnext\r\n"},
        {"caf\xC3\xA9 = tea\t\r\n", "caf\xC3\xA9 = tea\t\r\n"},
        {std::string(3000, ' ') + "\r\n.\r\n", std::string(3000, ' ') + "\r\n.\r\n"},
        {std::string(1, '\0') + "=\r\n", std::string(1, '\0') + "=\r\n"},
    };
    for (const auto& c : cases) {
        auto m = Plain();
        // The caller's 7bit would be untrue once the body is encoded, so it has to be replaced,
        // while the Content-Type stays as given.
        m.extra_headers = "Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                          "Content-Transfer-Encoding: 7bit;";
        m.body = c.body;
        const std::string text = ComposeMail(m);
        const auto mail = mail_reading::Split(text);
        EXPECT_THAT(text, HasSubstr("Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"));
        EXPECT_THAT(text, Not(HasSubstr("7bit")));
        for (const std::string& line : mail_reading::Lines(mail.body)) {
            // Quoted-printable allows 76 characters a line, the "=" of a soft line break included.
            EXPECT_LE(line.size(), 76u);
            if (!line.empty()) {
                // Mail systems may strip spaces at the end of a line, so one that belongs to the
                // body has to be encoded there.
                EXPECT_NE(line.back(), ' ');
            }
        }
        EXPECT_EQ(mail_reading::DecodeQuotedPrintable(mail.body), c.decoded);
    }
    // A line of exactly 998 characters still goes out as it is.
    auto m = Plain();
    m.body = std::string(998, 'a');
    EXPECT_THAT(ComposeMail(m), HasSubstr("X-Two: 2\r\n\r\n" + std::string(998, 'a') + "\r\n"));
}

// Works byte by byte with capital hex digits, so the two bytes of an accented letter give
// "%C3%A9". A space becomes "%20", and a plus sign "%2B", which keeps it from being read as a
// space.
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
