// The mail builder's header and line rules: no header line is white space only or longer
// than 998 characters, the decoded subject and names are the values given (less CR, LF and
// NUL), and the body decodes to the text given with CR LF line ends, in lines of at most
// 998 characters (76 when quoted-printable). The notification's HTML body keeps the same
// rules and escapes every character outside ASCII as its own promise says.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "component/notification_text.h"
#include "fuzz_support.h"
#include "platform/internet/internet.h"
#include "support/mail_reading.h"

namespace {

namespace reading = twsupport::mail_reading;

std::string WithoutBreaks(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

std::string WithCrLf(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            out += "\r\n";
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            out += body[i];
        }
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// An address that the sender takes: short, without controls or angle brackets.
std::string Address(FuzzedDataProvider& in) {
    std::string a;
    for (char c : in.ConsumeRandomLengthString(80)) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b != 0x7F && c != '<' && c != '>') a += c;
    }
    return a.empty() ? "a@example.com" : a;
}

void CheckMail(const twsupport::platform::MailMessage& m) {
    const std::string text = twsupport::platform::ComposeMail(m);
    const reading::Mail mail = reading::Split(text);
    for (const std::string& line : mail.header_lines) {
        FUZZ_CHECK(line.size() <= 998);
        FUZZ_CHECK(line.find_first_not_of(" \t") != std::string::npos);
    }
    FUZZ_CHECK(reading::DecodedHeader(mail, "Subject") == WithoutBreaks(m.subject));
    const auto from = reading::RawHeader(mail, "From");
    const auto to = reading::RawHeader(mail, "To");
    FUZZ_CHECK(from && to);
    if (!WithoutBreaks(m.sender_name).empty()) {
        FUZZ_CHECK(reading::DecodedMailboxName(*from) == WithoutBreaks(m.sender_name));
    }
    if (!WithoutBreaks(m.recipient_name).empty()) {
        FUZZ_CHECK(reading::DecodedMailboxName(*to) == WithoutBreaks(m.recipient_name));
    }
    const bool quoted_printable =
        std::find(mail.header_lines.begin(), mail.header_lines.end(),
                  "Content-Transfer-Encoding: quoted-printable") != mail.header_lines.end();
    for (const std::string& line : reading::Lines(mail.body)) {
        FUZZ_CHECK(line.size() <= (quoted_printable ? 76u : 998u));
    }
    const auto body = quoted_printable ? reading::DecodeQuotedPrintable(mail.body)
                                       : std::optional<std::string>(mail.body);
    FUZZ_CHECK(body == WithCrLf(m.body));
}

// What EscapeHtml promises: ASCII out, and each reference the character of a well-formed
// sequence or, for any other byte, that byte read as Latin-1.
void CheckEscape(const std::string& in) {
    using namespace twsupport::fuzz;
    std::string expected;
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t len = WellFormedLength(std::string_view(in).substr(i));
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            switch (in[i]) {
                case '&': expected += "&amp;"; break;
                case '<': expected += "&lt;"; break;
                case '>': expected += "&gt;"; break;
                case '"': expected += "&quot;"; break;
                default: expected += in[i];
            }
            ++i;
        } else if (len > 0) {
            expected += "&#" + std::to_string(CodePoint(std::string_view(in).substr(i), len)) + ";";
            i += len;
        } else {
            expected += "&#" + std::to_string(b) + ";";
            ++i;
        }
    }
    FUZZ_CHECK(twsupport::EscapeHtml(in) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    twsupport::platform::MailMessage m;
    m.sender_name = in.ConsumeRandomLengthString(1200);
    m.sender_address = Address(in);
    m.recipient_name = in.ConsumeRandomLengthString(1200);
    m.recipient_address = Address(in);
    m.subject = in.ConsumeRandomLengthString(2400);
    m.extra_headers = "Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                      "Content-Transfer-Encoding: 7bit;";
    const std::string message = in.ConsumeRemainingBytesAsString();
    m.body = message;
    CheckMail(m);

    CheckEscape(message);
    m.body = twsupport::NotificationMailBody(message, "http://files.example/a b.zip", "a b");
    for (const std::string& line : reading::Lines(m.body)) {
        // Only a word too long for a line keeps its line long: no place to break it within
        // the limit (a space that would leave an empty line aside).
        if (line.size() > 998) {
            const std::size_t space = line.find(' ', 1);
            const std::size_t br = line.find("<br>");
            FUZZ_CHECK(space == std::string::npos || space > 998);
            FUZZ_CHECK(br == std::string::npos || br + 4 > 998);
        }
    }
    CheckMail(m);
    return 0;
}
