#include <algorithm>
#include <string>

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

// AUTH TLS and a protected data channel when the settings ask for them.
void SetFtpTls(CURL* h, const Settings& settings) {
    if (settings.upload_tls == UploadTls::Off) return;
    curl_easy_setopt(h, CURLOPT_USE_SSL, settings.upload_tls == UploadTls::Required
                                             ? static_cast<long>(CURLUSESSL_ALL)
                                             : static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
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
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, commands.get());
    (void)curl_easy_perform(h);
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The size of the remote file by SIZE; -1 when the server does not say.
curl_off_t RemoteSize(const Target& t, const std::string& user, const std::string& password,
                      const Settings& settings) {
    curl::Easy handle = curl::NewHandle();
    if (!handle) return -1;
    CURL* h = handle.get();
    const std::string url = FtpUrl(t, t.path);
    SetLogin(h, user, password, settings);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The library reports the size as header lines; they are not ours to print.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Discard);
    curl_off_t size = -1;
    if (curl_easy_perform(h) != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) {
        return -1;
    }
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
        offset = upload::ResumeOffset(local, before,
                                      RemoteSize(target, UserName, Password, settings));
    }

    const std::string url = FtpUrl(target, target.path);
    SetLogin(h, UserName, Password, settings);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);  // binary
    upload::SetSource(h, local);
    // From an offset the library appends (APPE) after the server's part.
    if (offset > 0) curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, offset);
    attempt.resumed_from = offset;

    const CURLcode code = curl_easy_perform(h);
    long response = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
    const bool logged_in = local.remote_open || upload::LoggedIn(h);
    handle.reset();
    if (const auto settled = upload::Settle(
            local, code, attempt, [&] { DeleteRemote(target, UserName, Password, settings); })) {
        return *settled;
    }
    attempt.transient = curl::IsTransient(code, response);
    attempt.detail = curl::TlsRefusal(code);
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

}  // namespace remote
}  // namespace twsupport::platform
