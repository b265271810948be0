#include "platform/internet/upload.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/syscalls.h"
#include "text/text_functions.h"

namespace twsupport::platform::upload {
namespace {

// Progress is reported in steps of this many bytes.
constexpr std::size_t kBlock = 2048;
// What curl is handed at a time: each hand-over goes out as its own write, so small ones
// cap the upload far below the wire's speed.
constexpr long kHandOver = 64 * 1024;

// Fills curl's buffer, then reports the progress of what it hands over in steps of
// kBlock, each as if handed over alone; a cancel (or a handler that throws) cuts the
// hand-over at its step, so that the next call stops the upload as before.
std::size_t ReadBlock(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Local*>(user);
    u->remote_open = true;
    if (!u->local_ok || u->read_failed) {
        u->local_failed = true;
        return CURL_READFUNC_ABORT;
    }
    if (u->cancel) return CURL_READFUNC_ABORT;
    if (u->sent >= u->size) return 0;
    const auto left = static_cast<std::size_t>(u->size - u->sent);
    const std::size_t want = std::min(size * count, left);
    std::size_t got = 0;
    while (got < want) {
        std::int64_t n;
        do {
            n = sys::Read(u->fd, buffer + got, want - got);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // What was read still goes; the next call reports the failure.
            u->read_failed = true;
            break;
        }
        if (n == 0) break;  // the file ended before its size: the next call fails
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) {
        u->local_failed = true;
        return CURL_READFUNC_ABORT;
    }
    std::size_t handed = 0;
    while (handed < got) {
        const std::size_t step = std::min(kBlock, got - handed);
        handed += step;
        u->sent += static_cast<curl_off_t>(step);
        if (u->progress && *u->progress) {
            const double share = static_cast<double>(u->sent) / static_cast<double>(u->size);
            const std::int32_t percent = std::min(100, text::RoundHalfEven(share * 100.0));
            try {
                (*u->progress)(static_cast<std::int16_t>(percent), u->cancel);
            } catch (...) {
                u->handler_error = std::current_exception();
                return CURL_READFUNC_ABORT;
            }
        }
        if (u->cancel) break;
    }
    return handed;
}

// The library seeks only to the offset of a resumed upload, which ResumeOffset has
// already reached; anything else is refused.
int SeekSource(void* user, curl_off_t offset, int origin) {
    auto* u = static_cast<Local*>(user);
    if (origin != SEEK_SET || offset != u->sent) return CURL_SEEKFUNC_FAIL;
    return CURL_SEEKFUNC_OK;
}

}  // namespace

Local::~Local() {
    if (fd >= 0) CloseReadFile(fd);
}

void OpenLocal(const std::string& path, const UploadProgress& progress, Local& local) {
    local.progress = &progress;
    const double size = GetFileSize(path);
    if (size < 1) return;
    local.fd = OpenRegularFile(path, local.info);
    if (local.fd < 0) return;
    local.size = static_cast<curl_off_t>(local.info.size);
    local.local_ok = local.size > 0;
}

void SetSource(CURL* h, Local& local) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBlock);
    curl_easy_setopt(h, CURLOPT_READDATA, &local);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kHandOver);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekSource);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &local);
    if (local.local_ok) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, local.size);
}

curl_off_t ResumeOffset(Local& local, const UploadAttempt& before, curl_off_t remote,
                        const std::string& remote_sha256) {
    if (!local.local_ok || before.sent <= 0 || before.sent_sha256.empty()) return 0;
    if (static_cast<std::int64_t>(local.info.size) != before.file_size ||
        local.info.modified != before.file_modified || before.sent > local.size) {
        return 0;
    }
    if (remote <= 0 || remote != before.sent || remote >= local.size) return 0;
    if (!remote_sha256.empty() && remote_sha256 != before.sent_sha256) return 0;
    // The part sent must be the same bytes now: the time alone can be set back.
    // Neither moves the descriptor when it fails: the upload then starts at 0.
    if (FileStartSha256(local.fd, static_cast<std::uint64_t>(before.sent)) != before.sent_sha256 ||
        !SeekFile(local.fd, remote)) {
        return 0;
    }
    local.sent = remote;
    return remote;
}

bool LoggedIn(CURL* h) {
    char* entry = nullptr;
    return curl_easy_getinfo(h, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr;
}

std::optional<std::int32_t> Settle(const Local& local, CURLcode code, UploadAttempt& attempt,
                                   const std::function<void()>& delete_remote,
                                   const std::function<curl_off_t()>& held) {
    attempt.file_size = static_cast<std::int64_t>(local.info.size);
    attempt.file_modified = local.info.modified;
    attempt.sent = local.local_ok ? local.sent : 0;
    const bool cancelled = local.handler_error || local.cancel;
    if (cancelled || code == CURLE_OK) {
        // Nothing of this attempt is left on the server to resume.
        attempt.sent = 0;
    }
    if (attempt.sent > 0 && !local.local_failed) {
        // More than was handed over is not this attempt's alone: nothing to resume.
        if (const curl_off_t arrived = held(); arrived >= 0) {
            attempt.sent = arrived <= attempt.sent ? arrived : 0;
        }
    }
    // Hashed only when an attempt broke: the upload itself never waits for it.
    attempt.sent_sha256 = attempt.sent > 0 ? FileStartSha256(local.fd, static_cast<std::uint64_t>(attempt.sent)) : "";
    if (cancelled) {
        delete_remote();
        if (local.handler_error) std::rethrow_exception(local.handler_error);
        return 5;
    }
    if (local.local_failed) return 4;
    if (code == CURLE_OK) return 0;
    return std::nullopt;
}

}  // namespace twsupport::platform::upload
