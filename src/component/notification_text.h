#pragma once

// The HTML text of the notification e-mail.

#include <string>

namespace twsupport {

// HTML text in ASCII: the four special characters as entities, everything outside ASCII as
// a numeric character reference (a byte that is not well-formed UTF-8 is read as Latin-1).
std::string EscapeHtml(const std::string& s);

// Mail lines should not pass 998 characters: a long line is broken where HTML does not care
// (at a space, or after a "<br>"). A word longer than that is never cut (a link would
// break); its line stays long and the mail goes out quoted-printable.
std::string FoldHtmlLine(const std::string& line);

// The body: "<html><body>", the escaped message with "<br>" for each CR LF and two more,
// the link to the uploaded file, with `checksum` one more line "<br>SHA-256: ...",
// "</body></html>"; lines end in CR LF.
std::string NotificationMailBody(const std::string& message, const std::string& download,
                                 const std::string& name, const std::string& checksum = "");

// The notification address: `notify` with the query "?TWQUID=", "&EmailAddress=",
// "&SupportID=", "&SupportFileLocation=", each value percent-encoded, and with `checksum`
// "&SupportFileSHA256=" last.
std::string NotificationAddress(const std::string& notify, const std::string& customer_id,
                                const std::string& email, const std::string& support_id,
                                const std::string& download, const std::string& checksum = "");

}  // namespace twsupport
