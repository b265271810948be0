#pragma once

// The pieces of a remote location, and the SFTP side of the upload.

#include <curl/curl.h>

#include <string>

#include "platform/internet/internet.h"

namespace twsupport::platform::remote {

struct Target {
    std::string host;       // host[:port]
    std::string path;       // remote path, unencoded
    std::string directory;  // the path up to and including its last "/"
    std::string name;       // the path after its last "/"
};

// Splits "host[:port]/path" at its first "/".
Target SplitLocation(const std::string& location);

// True when the location begins with "sftp://" (any case).
bool IsSftp(const std::string& location);

// The SHA-256 that an FTP server's replies give for HASH ("213 SHA-256 0-N hex name"),
// lower-case; "" when no reply gives one.
std::string HashReplySha256(const std::string& replies);

// FtpUploadFile for a "host[:port]/path" location.
std::int32_t PlainFtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                                const UploadProgress& Component, const std::string& UserName,
                                const std::string& Password, UploadAttempt& attempt);

// FtpUploadFile for an "sftp://host[:port]/path" location.
std::int32_t SftpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                            const UploadProgress& Component, const std::string& UserName,
                            const std::string& Password, UploadAttempt& attempt);

}  // namespace twsupport::platform::remote
