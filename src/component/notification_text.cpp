/*
 * Builds the two texts that report an uploaded support file: an HTML mail body and a web address
 * with a query string. For the mail, the message is escaped first, then its line ends become
 * "<br>" tags, and the result is folded; escaping last would turn the tags into visible text. The
 * functions keep no state, and an empty checksum leaves its part out of either text.
 */
#include "component/notification_text.h"

#include <string_view>

#include "platform/internet/internet.h"
#include "text/text_functions.h"

namespace twsupport {
namespace {

constexpr std::size_t kMailLineLimit = 998;

// The first place at or after `from` where the line may end: a space (which the line end
// replaces) or the end of a "<br>". npos when there is none.
std::size_t NextBreak(const std::string& line, std::size_t from, std::size_t& skip) {
    const std::size_t space = line.find(' ', from);
    const std::size_t br = line.find("<br>", from);
    // A tag that ends at or before the space wins. In "ab<br> c" both positions are 6, so the cut
    // follows the tag and the space opens the next line.
    if (br != std::string::npos && (space == std::string::npos || br + 4 <= space)) {
        skip = 0;
        return br + 4;
    }
    skip = 1;
    return space;
}

}  // namespace

std::string EscapeHtml(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (s[i]) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default: out += s[i];
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = text::DecodeUtf8(std::string_view(s).substr(i), cp);
        // A length of 0 means no character could be decoded: the byte stands for itself and the
        // loop moves on by one. So the bytes C3 A9 and a lone E9 both give "&#233;".
        if (len == 0) {
            cp = b;
            len = 1;
        }
        out += "&#" + std::to_string(cp) + ";";
        i += len;
    }
    return out;
}

std::string FoldHtmlLine(const std::string& line) {
    std::string out;
    std::size_t pos = 0;
    while (line.size() - pos > kMailLineLimit) {
        // One character more than the limit, so that a space at index 998 can still end a line of
        // exactly 998 characters.
        const std::string_view window = std::string_view(line).substr(pos, kMailLineLimit + 1);
        std::size_t cut = std::string::npos;
        std::size_t skip = 0;
        if (const std::size_t space = window.rfind(' ');
            space != std::string::npos && space > 0) {
            cut = space;  // the space itself becomes the line end
            skip = 1;
        }
        // The later break wins, to fill the line; the tag stays on the line, so its four
        // characters must fit too.
        if (const std::size_t br = window.rfind("<br>");
            br != std::string::npos && br + 4 <= kMailLineLimit &&
            (cut == std::string::npos || br + 4 > cut)) {
            cut = br + 4;
            skip = 0;
        }
        if (cut == std::string::npos) {
            // One word fills the window: keep it whole up to the next place to break.
            cut = NextBreak(line, pos + 1, skip);
            if (cut == std::string::npos) break;
            cut -= pos;
        }
        out.append(line, pos, cut);
        out += "\r\n";
        pos += cut + skip;
    }
    out.append(line, pos, std::string::npos);
    return out;
}

std::string NotificationMailBody(const std::string& message, const std::string& download,
                                 const std::string& name, const std::string& checksum) {
    return "<html><body>\r\n" +
           FoldHtmlLine(text::ReplaceAll(EscapeHtml(message), "\r\n", "<br>") + "<br><br>") +
           "\r\n<a href=\"" + EscapeHtml(download) + "\">" + EscapeHtml(name) + "</a>\r\n" +
           (checksum.empty() ? "" : "<br>SHA-256: " + EscapeHtml(checksum) + "\r\n") +
           "</body></html>\r\n";
}

// `notify` must come without a query of its own, because the "?" is always added. Encoding keeps
// an "&" inside a value from starting another parameter.
std::string NotificationAddress(const std::string& notify, const std::string& customer_id,
                                const std::string& email, const std::string& support_id,
                                const std::string& download, const std::string& checksum) {
    return notify + "?TWQUID=" + platform::UrlEncodeValue(customer_id) +
           "&EmailAddress=" + platform::UrlEncodeValue(email) +
           "&SupportID=" + platform::UrlEncodeValue(support_id) +
           "&SupportFileLocation=" + platform::UrlEncodeValue(download) +
           (checksum.empty() ? "" : "&SupportFileSHA256=" + platform::UrlEncodeValue(checksum));
}

}  // namespace twsupport
