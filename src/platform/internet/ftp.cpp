#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

#include "platform/files/files.h"
#include "platform/internet/internet.h"
#include "platform/internet/curl.h"
#include "platform/syscalls.h"
#include "text/text_functions.h"

namespace twsupport::platform {
namespace {

// Progress is reported in steps of this many bytes.
constexpr std::size_t kBlock = 2048;
// What curl is handed at a time: each hand-over goes out as its own write, so small ones
// cap the upload far below the wire's speed.
constexpr long kHandOver = 64 * 1024;

struct OpenedFile {
    int fd = -1;
    ~OpenedFile() {
        if (fd >= 0) (void)sys::Close(fd);
    }
};

struct Upload {
    int fd = -1;
    bool local_ok = false;
    curl_off_t size = 0;
    curl_off_t sent = 0;
    const UploadProgress* progress = nullptr;
    bool cancel = false;
    bool local_failed = false;
    bool read_failed = false;  // a read failed after part of a hand-over
    bool remote_open = false;  // the server has taken the remote file for writing
    std::exception_ptr handler_error;  // thrown by the progress handler; never crosses curl
};

// Fills curl's buffer, then reports the progress of what it hands over in steps of
// kBlock, each as if handed over alone; a cancel (or a handler that throws) cuts the
// hand-over at its step, so that the next call stops the upload as before.
std::size_t ReadBlock(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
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

struct Target {
    std::string host;       // host[:port]
    std::string path;       // remote path, unencoded
    std::string directory;  // the path up to and including its last "/"
    std::string name;       // the path after its last "/"
};

Target SplitLocation(const std::string& location) {
    Target t;
    const auto slash = location.find('/');
    t.host = location.substr(0, slash);
    t.path = slash == std::string::npos ? "" : location.substr(slash + 1);
    const auto last = t.path.rfind('/');
    t.directory = last == std::string::npos ? "" : t.path.substr(0, last + 1);
    t.name = last == std::string::npos ? t.path : t.path.substr(last + 1);
    return t;
}

std::string FtpUrl(const Target& t, const std::string& path) {
    return "ftp://" + t.host + "/" + curl::PercentEncode(path, "/");
}

void SetLogin(CURL* h, const std::string& user, const std::string& password) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);  // passive
    // Empty means absent: the library then logs in anonymously.
    if (!user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    if (!password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
}

bool HasControlChars(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// After an aborted upload the library drops the control connection, so the partial file
// goes by a second login: the directory, no body, then DELE.
void DeleteRemote(const Target& t, const std::string& user, const std::string& password) {
    if (t.name.empty() || HasControlChars(t.name)) return;
    curl::Easy handle = curl::NewHandle();
    if (!handle) return;
    curl::List commands;
    if (!curl::Append(commands, "DELE " + t.name)) return;
    CURL* h = handle.get();
    const std::string url = FtpUrl(t, t.directory);
    SetLogin(h, user, password);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, commands.get());
    (void)curl_easy_perform(h);
}

bool LoggedIn(CURL* h) {
    char* entry = nullptr;
    return curl_easy_getinfo(h, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr;
}

}  // namespace

std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password) {
    curl::Easy handle = curl::NewHandle();
    if (!handle) return 1;
    CURL* h = handle.get();

    const Target target = SplitLocation(RemoteLocation);
    if (!curl::IsHostAndPort(target.host)) return 2;

    // The local file is measured and opened now, but its failure is reported only once the
    // connection and the remote file are open, as the checks come in that order.
    OpenedFile local;
    Upload upload;
    upload.progress = &Component;
    const double size = GetFileSize(LocalFile);
    if (size >= 1) {
        FileInfo info;
        local.fd = OpenRegularFile(LocalFile, info);
        if (local.fd >= 0) {
            upload.fd = local.fd;
            upload.size = static_cast<curl_off_t>(size);
            upload.local_ok = true;
        }
    }

    const std::string url = FtpUrl(target, target.path);
    SetLogin(h, UserName, Password);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);  // binary
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBlock);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kHandOver);
    if (upload.local_ok) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, upload.size);

    const CURLcode code = curl_easy_perform(h);
    const bool logged_in = upload.remote_open || LoggedIn(h);
    handle.reset();
    if (upload.handler_error) {
        DeleteRemote(target, UserName, Password);
        std::rethrow_exception(upload.handler_error);
    }
    if (upload.cancel) {
        DeleteRemote(target, UserName, Password);
        return 5;
    }
    if (upload.local_failed) return 4;
    if (code == CURLE_OK) return 0;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_LOGIN_DENIED:
            return 2;
        case CURLE_COULDNT_CONNECT:
            // After the login it was the data connection of the remote file.
            return logged_in ? 3 : 2;
        default:
            // Past the login, every failure is the remote file's.
            return logged_in ? 3 : 2;
    }
}

}  // namespace twsupport::platform
