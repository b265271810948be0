#pragma once

// The network: an HTTP(S) fetch, an FTP upload and the notification mail, on libcurl.
// Every call opens and closes its own handles, ends (connection and stall time-outs from
// the settings) and reads a bounded amount. Results are SupportFileTransmitStatus codes.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy).

#include <cstdint>
#include <functional>
#include <string>

namespace twsupport::platform {

// Called after each block of an upload with the per cent sent so far; the callee sets
// `Cancel` to stop the upload.
using UploadProgress = std::function<void(std::int16_t Percent, bool& Cancel)>;

// The most that a fetch reads; more is a failure (4).
inline constexpr std::size_t kFetchLimit = 16u * 1024u * 1024u;

// GET of `URL`: one that begins with "http://" or "https://" (any case) is used as it is,
// anything else gets "http://" in front. Redirects are followed to http and https only;
// certificates are verified. 0 and the body; 1 when the library cannot be had; 4 when the
// address cannot be opened or the answer is empty, has an HTTP status of 400 or more, holds
// "(404" or "[404", or is longer than kFetchLimit. `Text` is written only on 0.
std::int32_t FetchUrlText(const std::string& URL, std::string& Text);
// What a fetch learnt beyond its result.
struct FetchReport {
    // Every answer, redirects included, came over HTTPS (certificates are always verified).
    bool verified = false;
    // Why the fetch failed when that is known: a refused secure connection (the
    // certificate, the CA file), no connection, an HTTP error status; "" otherwise.
    std::string refusal;
};
std::int32_t FetchUrlText(const std::string& URL, std::string& Text, FetchReport& report);

// Uploads `LocalFile` to "host[:port]/path" (split at the first "/"; the path is relative
// to the login folder; port 21 unless given) in passive binary mode, in blocks of at most
// 2048 bytes, calling `Component` after each block. Empty `UserName` and `Password` log in
// anonymously. Results, in the order of the checks: 1 no library, 2 connection or login
// refused, 3 remote file cannot be opened or written, 4 local file missing, empty or
// unreadable, 5 cancelled (the partial remote file is then deleted), 0 done. An exception
// that `Component` throws ends the upload like a cancel and then reaches the caller.
std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password);

// What one upload attempt leaves for the next one, and why it failed.
struct UploadAttempt {
    // The local file as the attempt found it, and how much of it went out.
    std::int64_t file_size = 0;
    std::int64_t file_modified = 0;  // seconds since the epoch
    std::int64_t sent = 0;           // bytes that reached the server (handed over, when it did not say)
    std::string sent_sha256;         // of those bytes, lower-case hexadecimal
    // Set by the upload: the offset it resumed from (0: from the start), whether the
    // failure may pass on its own (no connection, time-out, dropped or stalled transfer, a
    // 4xx reply), and a few words on a refusal that the status alone does not tell.
    std::int64_t resumed_from = 0;
    bool transient = false;
    std::string detail;
    // The login and the file went in clear text: upload_tls=try and the server refused AUTH TLS.
    bool without_tls = false;
    // Set by the caller for a name that no upload may have yet: when the server already
    // holds a file of that name, nothing is sent, the result is 3 and name_taken is set.
    bool fresh_name = false;
    bool name_taken = false;
};

// The same upload, resumed where `attempt` (from an earlier call for the same local file
// and remote location) says it broke: when the local file has the same size, time and
// SHA-256 of the part sent, and the server reports exactly the size of that part, the
// rest goes after it (APPE, or the SFTP offset) and progress goes on from that per cent;
// otherwise it starts over. Fills `attempt` for the next call: after a break, the part
// sent is what the server then says it holds of what was handed over.
//
// `RemoteLocation` may also be "sftp://host[:port]/path": the same upload by SFTP with a
// password login, the server's host key checked against the upload_known_hosts file.
// Settings: upload_tls (FTP only), tls_ca_file, upload_known_hosts.
std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password, UploadAttempt& attempt);

// The notification e-mail, item by item as the mail sender takes them.
struct MailMessage {
    std::string sender_name;
    std::string sender_address;
    std::string server;  // "host" or "host:port", port 25 by default
    std::string recipient_name;
    std::string recipient_address;
    std::string subject;
    std::string extra_headers;  // header lines separated by CR LF
    std::string body;
};

// The message as it goes on the wire: From, To, Subject, Date, Message-ID, MIME-Version,
// the extra header lines, a blank line and the body with CR LF line ends. Header values
// lose CR, LF and NUL; words outside ASCII or with control characters, and runs of spaces,
// become RFC 2047 encoded-words, so that a reader decodes the value as given; no header
// line is white space only or longer than 998 characters. A body that 7bit cannot carry
// (a line over 998 characters, a byte outside ASCII, a NUL) goes quoted-printable, its
// Content-Transfer-Encoding line replacing any of the extra headers.
std::string ComposeMail(const MailMessage& message);

// Sends by SMTP; true when the server accepted the message. False at once for an address
// that is empty or holds CR, LF, NUL, other control characters, "<" or ">", and for a
// server value that is not "host[:port]". The settings mail_tls (STARTTLS, or SMTPS on port
// 465 by default) and mail_user_name / mail_password (SMTP AUTH when the server asks for
// it; never sent without TLS: a login set with mail_tls off fails the send) apply.
bool SendMail(const MailMessage& message);
// The same; on false, `refusal` says why when the cause is known (TLS refused, a login set
// without TLS), else it is "".
bool SendMail(const MailMessage& message, std::string& refusal);

// True when `hosts` (host names and "*.domain" patterns, separated by commas or spaces,
// in any case) names the host of `location`: an upload location ("host[:port]/path", or
// "sftp://host[:port]/path", which only an entry "sftp://pattern" names) or a mail server
// ("host[:port]"). A final dot of a name does not count.
bool IsListedHost(const std::string& hosts, const std::string& location);
// The host of such a location as it stands there, without the port.
std::string LocationHost(const std::string& location);

// Percent-encodes every byte of `value` but ASCII letters, digits, "-", ".", "_" and "~"
// (upper-case hexadecimal digits), for a value in a query.
std::string UrlEncodeValue(const std::string& value);

}  // namespace twsupport::platform
