// The proxy of the user's Internet settings, where a Windows user sets one.
// libcurl's header brings winsock2.h, which must come before windows.h.
#include "platform/internet/curl.h"

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <map>
#include <memory>
#include <vector>

namespace twsupport::platform::curl {
namespace {

// libcurl reads these itself; any of them set, and the environment decides as elsewhere.
bool ProxyVariableSet() {
    static const wchar_t* const kNames[] = {
        L"http_proxy", L"https_proxy", L"ftp_proxy", L"ftps_proxy", L"sftp_proxy",
        L"smtp_proxy", L"smtps_proxy", L"all_proxy", L"no_proxy",
    };
    for (const wchar_t* name : kNames) {
        if (GetEnvironmentVariableW(name, nullptr, 0) > 0) return true;
        std::wstring upper = name;
        for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
        if (GetEnvironmentVariableW(upper.c_str(), nullptr, 0) > 0) return true;
    }
    return false;
}

struct Config {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    ~Config() {
        for (LPWSTR text : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass}) {
            if (text) GlobalFree(text);
        }
    }
};

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c > 0x7E || c < 0x21) return "";  // host names and ports are ASCII
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The entries of a list that the settings separate by ";" or white space.
std::vector<std::wstring> Entries(const wchar_t* list) {
    std::vector<std::wstring> out;
    std::wstring entry;
    for (const wchar_t* p = list;; ++p) {
        if (*p == 0 || *p == L';' || iswspace(*p)) {
            if (!entry.empty()) out.push_back(entry);
            entry.clear();
            if (*p == 0) break;
        } else {
            entry.push_back(*p);
        }
    }
    return out;
}

// "<local>" stands for the names without a dot; the others are patterns with "*" and "?".
bool Bypassed(const wchar_t* list, const std::wstring& host) {
    for (const auto& entry : Entries(list)) {
        if (_wcsicmp(entry.c_str(), L"<local>") == 0) {
            if (host.find(L'.') == std::wstring::npos && host.find(L':') == std::wstring::npos) {
                return true;
            }
        } else if (PathMatchSpecW(host.c_str(), entry.c_str())) {
            return true;
        }
    }
    return false;
}

std::string UrlPart(const std::string& url, CURLUPart part) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* text = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK) {
        return "";
    }
    std::string out = text;
    curl_free(text);
    return out;
}

}  // namespace

std::optional<std::string> SystemProxyFor(const std::string& url) {
    if (ProxyVariableSet()) return std::nullopt;
    Config config;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config.ie) || !config.ie.lpszProxy) {
        return std::nullopt;
    }
    const std::string scheme = UrlPart(url, CURLUPART_SCHEME);
    const std::string host = UrlPart(url, CURLUPART_HOST);
    if (scheme.empty() || host.empty()) return std::nullopt;
    if (config.ie.lpszProxyBypass && Bypassed(config.ie.lpszProxyBypass, WideAscii(host))) {
        return "";
    }
    // "host:port" for every protocol, or "http=…;https=…;ftp=…;socks=…" one by one.
    std::map<std::wstring, std::wstring> by_scheme;
    std::wstring every;
    for (const auto& entry : Entries(config.ie.lpszProxy)) {
        const auto equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            if (every.empty()) every = entry;
            continue;
        }
        std::wstring name = entry.substr(0, equals);
        for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
        by_scheme.emplace(name, entry.substr(equals + 1));
    }
    const std::wstring own = scheme == "ftps" ? L"ftp" : WideAscii(scheme);
    if (const auto it = by_scheme.find(own); it != by_scheme.end()) return Narrow(it->second);
    if (!every.empty()) return Narrow(every);
    // The settings' SOCKS server is a SOCKS 4 one, for the protocols without their own.
    if (const auto it = by_scheme.find(L"socks"); it != by_scheme.end()) {
        const std::string address = Narrow(it->second);
        if (!address.empty()) return "socks4://" + address;
    }
    return std::nullopt;
}

}  // namespace twsupport::platform::curl
