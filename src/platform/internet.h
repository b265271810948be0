#pragma once

// The network: an HTTP(S) fetch, an FTP upload and the notification mail, on libcurl.
// Every call ends (connection and stall time-outs from the settings) and reads a bounded
// amount. Results are SupportFileTransmitStatus codes.

#include <cstdint>
#include <functional>
#include <string>

namespace twsupport::platform {

// Called after each block of an upload with the per cent sent so far; the callee sets
// `Cancel` to stop the upload.
using UploadProgress = std::function<void(std::int16_t Percent, bool& Cancel)>;

// The most that a fetch reads; more is a failure (4).
inline constexpr std::size_t kFetchLimit = 16u * 1024u * 1024u;

// 0 and the text, 1 (no internet), or 4 (cannot open, empty, an HTTP status of 400 or more,
// "(404" or "[404" in the body, or longer than kFetchLimit). `Text` is written only on 0.
std::int32_t FetchUrlText(const std::string& URL, std::string& Text);

// Uploads `LocalFile` to "host[:port]/path" in blocks of at most 2048 bytes: 0 done,
// 1 no internet, 2 connection or login refused, 3 remote file cannot be written,
// 4 local file missing, empty or unreadable, 5 cancelled (the remote file is then deleted).
std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password);

// The notification e-mail, item by item as the mail sender takes them.
struct MailMessage {
    std::string sender_name;
    std::string sender_address;
    std::string server;  // "host" or "host:port", port 25 by default
    std::string recipient_name;
    std::string recipient_address;
    std::string subject;
    std::string extra_headers;  // header lines separated by CR LF
    std::string body;           // HTML
};

// Sends by SMTP; true when the server accepted the message.
bool SendMail(const MailMessage& message);

}  // namespace twsupport::platform
