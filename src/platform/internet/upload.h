#pragma once

// The local side of an upload that FTP and SFTP share: the file read in blocks with
// progress and cancel, the SHA-256 of what went out, and the check that decides whether
// an earlier attempt may be resumed.

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/files.h"
#include "platform/internet/internet.h"

namespace twsupport::platform::upload {


struct Local {
    int fd = -1;
    bool local_ok = false;
    FileInfo info;
    curl_off_t size = 0;
    curl_off_t sent = 0;
    const UploadProgress* progress = nullptr;
    bool cancel = false;
    bool local_failed = false;
    bool read_failed = false;  // a read failed after part of a hand-over
    bool remote_open = false;  // the server has taken the remote file for writing
    std::exception_ptr handler_error;  // thrown by the progress handler; never crosses curl

    Local() = default;
    ~Local();
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
};

// Measures and opens the local file; a missing, empty or unreadable one leaves local_ok
// false, to be reported once the remote side has been opened.
void OpenLocal(const std::string& path, const UploadProgress& progress, Local& local);

// The read and seek callbacks on `handle`, with the size when the file is usable.
void SetSource(CURL* handle, Local& local);

// The offset to resume from: the server's size `remote` when `before` describes this same
// file (size, time, SHA-256 of the part sent) and `remote` is exactly that part (and less
// than the file); 0 to start over. A file that is shorter or longer than what this machine
// recorded is not only its own, nor is one whose SHA-256 by the server (`remote_sha256`,
// "" when the server did not say) is another. Leaves `local` positioned at the offset.
curl_off_t ResumeOffset(Local& local, const UploadAttempt& before, curl_off_t remote,
                        const std::string& remote_sha256);

// True when the server took the login: the library then knows the login folder.
bool LoggedIn(CURL* handle);

// Once the transfer has ended: records the attempt, and decides what the local side
// decides: a cancel (5, after `delete_remote`; a handler's exception is rethrown after
// it), a local read failure (4), success (0). nullopt leaves the failure to the protocol.
// After a break, the part recorded as sent is what `held` (the server's size of the remote
// file, -1 when it does not say) reports of what was handed over: bytes still on their
// way when the connection broke never arrived.
std::optional<std::int32_t> Settle(const Local& local, CURLcode code, UploadAttempt& attempt,
                                   const std::function<void()>& delete_remote,
                                   const std::function<curl_off_t()>& held);

}  // namespace twsupport::platform::upload
