#include <algorithm>
#include <string>
#include <string_view>

#include "platform/internet/curl.h"
#include "platform/internet/internet.h"
#include "platform/internet/remote.h"
#include "platform/internet/upload.h"
#include "text/text_functions.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

using remote::Target;

std::string FtpUrl(const Target& t, const std::string& path) {
    return "ftp://" + t.host + "/" + curl::PercentEncode(path, "/");
}

// AUTH TLS and a protected data channel when the settings ask for them. "try" asks for
// both as "required" does: the library's own "try" goes on with a clear data channel after
// a refused PROT P. Only a refused AUTH makes "try" go without TLS (Perform).
void SetFtpTls(CURL* h, const Settings& settings) {
    if (settings.upload_tls == UploadTls::Off) return;
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
}

// The server's answers to AUTH, which the library tells only to its debug callback.
struct AuthReplies {
    bool asked = false;     // an AUTH command waits for its answer
    bool accepted = false;  // 234 or 334: TLS on the control connection
    bool refused = false;
    std::string refusal;  // the server's last 4xx or 5xx reply, as it said it
};

int WatchAuth(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    curl::Trace(type, data, size);
    auto* auth = static_cast<AuthReplies*>(user);
    const std::string_view line(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        auth->asked = line.substr(0, 5) == "AUTH ";
    } else if (type == CURLINFO_HEADER_IN && line.size() >= 4 && line[3] == ' ') {
        // The last line of a reply: its code decides.
        curl::KeepRefusingReply(line, auth->refusal);
        if (auth->asked) {
            (line[0] == '2' || line[0] == '3' ? auth->accepted : auth->refused) = true;
            auth->asked = false;
        }
    }
    return 0;
}

// How the FTP session went as to TLS.
struct TlsOutcome {
    bool without_tls = false;  // "try", and the server refused AUTH: sent in clear text
    bool auth_accepted = false;
    std::string refusal;  // the server's last refusing reply ("530 Login incorrect.")
};

// Runs the transfer; with upload_tls=try, a server that refuses AUTH TLS (and AUTH SSL) is
// asked again without TLS, and only then: a refused PROT P stays a failure.
CURLcode Perform(CURL* h, const Settings& settings, TlsOutcome& outcome) {
    AuthReplies auth;
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &WatchAuth);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &auth);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    CURLcode code = curl_easy_perform(h);
    outcome.auth_accepted = auth.accepted;
    if (settings.upload_tls == UploadTls::Try && code == CURLE_USE_SSL_FAILED && auth.refused &&
        !auth.accepted) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        outcome.without_tls = true;
        auth.refusal.clear();
        code = curl_easy_perform(h);
    }
    if (code != CURLE_OK) outcome.refusal = std::move(auth.refusal);
    return code;
}

void SetLogin(CURL* h, const std::string& user, const std::string& password,
              const Settings& settings) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);  // passive
    // Empty means absent: the library then logs in anonymously.
    if (!user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    if (!password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    SetFtpTls(h, settings);
}

bool HasControlChars(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// After an aborted upload the library drops the control connection, so the partial file
// goes by a second login: the directory, no body, then DELE.
void DeleteRemote(const Target& t, const std::string& user, const std::string& password,
                  const Settings& settings) {
    if (t.name.empty() || HasControlChars(t.name)) return;
    curl::Easy handle = curl::NewHandle();
    if (!handle) return;
    curl::List commands;
    if (!curl::Append(commands, "DELE " + t.name)) return;
    CURL* h = handle.get();
    const std::string url = FtpUrl(t, t.directory);
    SetLogin(h, user, password, settings);
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, commands.get());
    TlsOutcome outcome;
    (void)Perform(h, settings, outcome);
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::size_t KeepReplies(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The size of the remote file by SIZE; -1 when the server does not say. With `sha256`,
// also the file's SHA-256 by HASH where the server offers it, "" where it does not.
curl_off_t RemoteSize(const Target& t, const std::string& user, const std::string& password,
                      const Settings& settings, std::string* sha256 = nullptr) {
    curl::Easy handle = curl::NewHandle();
    if (!handle) return -1;
    CURL* h = handle.get();
    const std::string url = FtpUrl(t, t.path);
    SetLogin(h, user, password, settings);
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The library reports the size as header lines; they are not ours to print.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Discard);
    // "*": a server without HASH (or without the option) is no failure. The commands come
    // before the library changes folders, so the path is the login folder's.
    curl::List commands;
    std::string replies;
    if (sha256 && !HasControlChars(t.path) && curl::Append(commands, "*OPTS HASH SHA-256") &&
        curl::Append(commands, "*HASH " + t.path)) {
        curl_easy_setopt(h, CURLOPT_QUOTE, commands.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &KeepReplies);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &replies);
    }
    curl_off_t size = -1;
    TlsOutcome outcome;
    if (Perform(h, settings, outcome) != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) {
        return -1;
    }
    if (sha256) *sha256 = remote::HashReplySha256(replies);
    return size;
}

}  // namespace

std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password) {
    UploadAttempt attempt;
    return FtpUploadFile(LocalFile, RemoteLocation, Component, UserName, Password, attempt);
}

std::int32_t FtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                           const UploadProgress& Component, const std::string& UserName,
                           const std::string& Password, UploadAttempt& attempt) {
    const UploadAttempt before = attempt;
    const std::int32_t result =
        remote::IsSftp(RemoteLocation)
            ? remote::SftpUploadFile(LocalFile, RemoteLocation, Component, UserName, Password,
                                     attempt)
            : remote::PlainFtpUploadFile(LocalFile, RemoteLocation, Component, UserName,
                                         Password, attempt);
    // An attempt that sent nothing (the server out of reach, say) leaves the part that an
    // earlier one sent where it was: the next attempt may still resume it.
    if (result != 0 && result != 5 && attempt.sent == 0 && before.sent > 0) {
        attempt.file_size = before.file_size;
        attempt.file_modified = before.file_modified;
        attempt.sent = before.sent;
        attempt.sent_sha256 = before.sent_sha256;
    }
    return result;
}

namespace remote {

std::int32_t PlainFtpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                                const UploadProgress& Component, const std::string& UserName,
                                const std::string& Password, UploadAttempt& attempt) {
    const UploadAttempt before = attempt;
    attempt = UploadAttempt{};
    curl::Easy handle = curl::NewHandle(curl::Transfer::Upload);
    if (!handle) return 1;
    CURL* h = handle.get();
    const Settings settings = CurrentSettings();

    const Target target = remote::SplitLocation(RemoteLocation);
    if (!curl::IsHostAndPort(target.host)) return 2;

    // The local file is measured and opened now, but its failure is reported only once the
    // connection and the remote file are open, as the checks come in that order.
    upload::Local local;
    upload::OpenLocal(LocalFile, Component, local);
    curl_off_t offset = 0;
    if (local.local_ok && before.sent > 0) {
        std::string remote_sha256;
        const curl_off_t remote = RemoteSize(target, UserName, Password, settings, &remote_sha256);
        offset = upload::ResumeOffset(local, before, remote, remote_sha256);
    }
    if (before.fresh_name && local.local_ok &&
        RemoteSize(target, UserName, Password, settings) >= 0) {
        attempt.name_taken = true;  // another upload's file is never replaced
        return 3;
    }

    const std::string url = FtpUrl(target, target.path);
    SetLogin(h, UserName, Password, settings);
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);  // binary
    upload::SetSource(h, local);
    // From an offset the library appends (APPE) after the server's part.
    if (offset > 0) curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, offset);
    attempt.resumed_from = offset;

    TlsOutcome tls;
    const CURLcode code = Perform(h, settings, tls);
    attempt.without_tls = tls.without_tls;
    long response = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
    const bool logged_in = local.remote_open || upload::LoggedIn(h);
    handle.reset();
    if (const auto settled = upload::Settle(
            local, code, attempt, [&] { DeleteRemote(target, UserName, Password, settings); },
            [&] { return RemoteSize(target, UserName, Password, settings); })) {
        return *settled;
    }
    attempt.transient = curl::IsTransient(code, response);
    attempt.detail = code == CURLE_USE_SSL_FAILED && tls.auth_accepted
                         ? "the server took AUTH TLS but refused to protect the data connection "
                           "(PROT P)"
                         : curl::ConnectionFailure(code);
    // A login refused for its password, or for want of TLS, is told in the server's words.
    if (attempt.detail.empty() && !tls.refusal.empty()) {
        attempt.detail = "the server replied \"" + tls.refusal + "\"";
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_LOGIN_DENIED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            return 2;
        default:
            // Past the login, every failure is the remote file's (the data connection too).
            return logged_in ? 3 : 2;
    }
}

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

bool IsSftp(const std::string& location) {
    return text::StartsWithNoCase(location, "sftp://");
}

std::string HashReplySha256(const std::string& replies) {
    std::size_t begin = 0;
    while (begin < replies.size()) {
        std::size_t end = replies.find('\n', begin);
        if (end == std::string::npos) end = replies.size();
        const std::string line = replies.substr(begin, end - begin);
        begin = end + 1;
        if (line.rfind("213 ", 0) != 0) continue;
        const auto algorithm_end = line.find(' ', 4);
        if (algorithm_end == std::string::npos ||
            text::ToUpperAscii(line.substr(4, algorithm_end - 4)) != "SHA-256") {
            continue;
        }
        const auto range_end = line.find(' ', algorithm_end + 1);
        if (range_end == std::string::npos) continue;
        std::string hex = line.substr(range_end + 1, 64);
        const std::size_t after = range_end + 1 + 64;
        if (hex.size() != 64 || (after < line.size() && line[after] != ' ' && line[after] != '\r') ||
            !std::all_of(hex.begin(), hex.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            })) {
            continue;
        }
        return text::ToLowerAscii(hex);
    }
    return "";
}

}  // namespace remote
}  // namespace twsupport::platform
