#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/internet/curl.h"
#include "platform/internet/known_hosts.h"
#include "platform/internet/remote.h"
#include "platform/internet/upload.h"
#include "twsupport/settings.h"

namespace twsupport::platform::remote {
namespace {

// The most of a known_hosts file that is read for its @revoked lines.
constexpr std::size_t kKnownHostsLimit = 16u * 1024u * 1024u;

struct HostKeyCheck {
    std::string known_hosts;  // the file
    bool refused = false;
    bool changed = false;  // listed with another key, not just missing
    bool revoked = false;  // a line marked @revoked holds the key
    bool unreadable = false;
};

// The server's key as the library hands it over: the raw blob, its length given.
std::string KeyBlob(const curl_khkey* key) {
    if (!key || !key->key) return "";
    return key->len > 0 ? std::string(key->key, key->len) : std::string();
}

// Only a key that the known_hosts file lists for this host is accepted; a missing file,
// a missing entry and a different key are all refused, and so is a key that a line marks
// @revoked (the library does not read the markers), before any login is sent.
int CheckHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match,
                 void* user) {
    auto* check = static_cast<HostKeyCheck*>(user);
    std::string text;
    if (match == CURLKHMATCH_OK) {
        if (!ReadWholeFile(check->known_hosts, text, kKnownHostsLimit)) {
            check->refused = check->unreadable = true;
            return CURLKHSTAT_REJECT;
        }
        const std::string blob = KeyBlob(found);
        // Without the key's bytes its revocation cannot be ruled out.
        check->revoked = !blob.empty() && known_hosts::IsRevoked(text, blob);
        if (blob.empty() || check->revoked) {
            check->refused = true;
            return CURLKHSTAT_REJECT;
        }
        return CURLKHSTAT_FINE;
    }
    check->refused = true;
    check->changed = match == CURLKHMATCH_MISMATCH;
    const std::string blob = KeyBlob(found);
    check->revoked = ReadWholeFile(check->known_hosts, text, kKnownHostsLimit) && !blob.empty() &&
                     known_hosts::IsRevoked(text, blob);
    return CURLKHSTAT_REJECT;
}

int RecordKeyType(void* user, int, const char* key, std::size_t length) {
    *static_cast<std::string*>(user) = known_hosts::KeyType(std::string(key, length));
    return CURLKHMATCH_MISMATCH;
}

// The type of host key that the server offers when nothing is asked of it (the library
// asks for the type that known_hosts lists, so a server with another type gives no key to
// compare); nothing is sent after the key. "" when it cannot be had.
std::string OfferedKeyType(const Target& t) {
    curl::Easy handle = curl::NewHandle();
    if (!handle) return "";
    CURL* h = handle.get();
    std::string type;
    const std::string url = "sftp://" + t.host + "/";
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "sftp");
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
    curl_easy_setopt(h, CURLOPT_SSH_HOSTKEYFUNCTION, &RecordKeyType);
    curl_easy_setopt(h, CURLOPT_SSH_HOSTKEYDATA, &type);
    (void)curl_easy_perform(h);
    return type;
}

// "host" and the port of a "host[:port]" or "[v6]:port" value.
std::pair<std::string, int> HostAndPort(const std::string& value) {
    std::string host = value;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        port = close + 1 < host.size() ? host.substr(close + 2) : "";
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    return {host, port.empty() ? 22 : std::stoi(port)};
}

// Why the session could not be set up, when known_hosts tells: it lists the server only
// with a type of key that the server does not offer.
std::string OtherKeyType(const Target& t, const std::string& known_hosts_file) {
    std::string text;
    if (!ReadWholeFile(known_hosts_file, text, kKnownHostsLimit)) return "";
    const auto [host, port] = HostAndPort(t.host);
    const std::vector<std::string> listed = known_hosts::ListedTypes(text, host, port);
    if (listed.empty()) return "";
    const std::string offered = OfferedKeyType(t);
    if (offered.empty() || std::find(listed.begin(), listed.end(), offered) != listed.end()) {
        return "";
    }
    std::string names;
    for (const auto& type : listed) names += (names.empty() ? "" : ", ") + type;
    return "the known_hosts file lists another type of key for the server (" + names +
           "), not the " + offered + " key that it offers";
}

std::string KnownHostsFile(const Settings& settings) {
    if (!settings.upload_known_hosts.empty()) return settings.upload_known_hosts;
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.ssh/known_hosts";
}

// The path is relative to the login folder, as an FTP path is.
std::string SftpUrl(const Target& t, const std::string& path) {
    return "sftp://" + t.host + "/~/" + curl::PercentEncode(path, "/");
}

void SetLogin(CURL* h, const std::string& user, const std::string& password,
              const std::string& known_hosts, HostKeyCheck& check) {
    check.known_hosts = known_hosts;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "sftp");
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, known_hosts.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, &CheckHostKey);
    curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, &check);
    if (!user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    if (!password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
}

// A quoted path for an SFTP quote command; "" when it holds what cannot be quoted.
std::string QuotedPath(const std::string& path) {
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\') return "";
    }
    return path.empty() ? "" : "\"" + path + "\"";
}

void DeleteRemote(const Target& t, const std::string& user, const std::string& password,
                  const std::string& known_hosts) {
    const std::string quoted = QuotedPath(t.path);
    if (t.name.empty() || quoted.empty()) return;
    curl::Easy handle = curl::NewHandle();
    if (!handle) return;
    curl::List commands;
    if (!curl::Append(commands, "rm " + quoted)) return;
    CURL* h = handle.get();
    HostKeyCheck check;
    const std::string url = SftpUrl(t, t.directory);
    SetLogin(h, user, password, known_hosts, check);
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, commands.get());
    (void)curl_easy_perform(h);
}

std::size_t StopAtFirstByte(char*, std::size_t, std::size_t, void*) { return 0; }

// The size of the remote file from the server's stat at the start of a read, which is
// stopped at once; -1 when the server does not say.
curl_off_t RemoteSize(const Target& t, const std::string& user, const std::string& password,
                      const std::string& known_hosts) {
    curl::Easy handle = curl::NewHandle();
    if (!handle) return -1;
    CURL* h = handle.get();
    HostKeyCheck check;
    const std::string url = SftpUrl(t, t.path);
    SetLogin(h, user, password, known_hosts, check);
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &StopAtFirstByte);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR) return -1;
    curl_off_t size = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return -1;
    return size;
}

}  // namespace

std::int32_t SftpUploadFile(const std::string& LocalFile, const std::string& RemoteLocation,
                            const UploadProgress& Component, const std::string& UserName,
                            const std::string& Password, UploadAttempt& attempt) {
    const UploadAttempt before = attempt;
    attempt = UploadAttempt{};
    curl::Easy handle = curl::NewHandle(curl::Transfer::Upload);
    if (!handle) return 1;
    CURL* h = handle.get();
    const Settings settings = CurrentSettings();
    const std::string known_hosts = KnownHostsFile(settings);

    const Target target = SplitLocation(RemoteLocation.substr(7));
    if (!curl::IsHostAndPort(target.host) || target.name.empty()) return 2;
    if (known_hosts.empty()) {
        attempt.detail = "no known_hosts file is set for the server's host key";
        return 2;
    }

    upload::Local local;
    upload::OpenLocal(LocalFile, Component, local);
    curl_off_t offset = 0;
    if (local.local_ok && before.sent > 0) {
        offset = upload::ResumeOffset(local, before,
                                      RemoteSize(target, UserName, Password, known_hosts), "");
    }
    if (before.fresh_name && local.local_ok &&
        RemoteSize(target, UserName, Password, known_hosts) >= 0) {
        attempt.name_taken = true;  // another upload's file is never replaced
        return 3;
    }

    HostKeyCheck check;
    const std::string url = SftpUrl(target, target.path);
    SetLogin(h, UserName, Password, known_hosts, check);
    curl::SetUrl(h, url);
    upload::SetSource(h, local);
    // From an offset the library opens the file for appending and writes after it.
    if (offset > 0) curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, offset);
    attempt.resumed_from = offset;

    const CURLcode code = curl_easy_perform(h);
    const bool logged_in = local.remote_open || upload::LoggedIn(h);
    handle.reset();
    if (const auto settled = upload::Settle(
            local, code, attempt, [&] { DeleteRemote(target, UserName, Password, known_hosts); },
            [&] { return RemoteSize(target, UserName, Password, known_hosts); })) {
        return *settled;
    }
    if (check.refused) {
        attempt.detail =
            check.revoked      ? "the server's host key is marked @revoked in the known_hosts file"
            : check.unreadable ? "the known_hosts file cannot be read"
            : check.changed    ? "the server's host key is not the one in the known_hosts file"
                               : "the server's host key is not in the known_hosts file";
        return 2;
    }
    // The library's word for an SSH session that could not be set up, which a host key of
    // another type than the listed one gives.
    if (code == CURLE_FAILED_INIT && !logged_in) {
        attempt.detail = OtherKeyType(target, known_hosts);
        if (!attempt.detail.empty()) return 2;
    }
    attempt.transient = curl::IsTransient(code, 0);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_LOGIN_DENIED:
        case CURLE_PEER_FAILED_VERIFICATION:
            return 2;
        default:
            return logged_in ? 3 : 2;
    }
}

}  // namespace twsupport::platform::remote
