// The user's proxy of the Internet settings, for each address, when no proxy variable is
// set: the settings as Windows keeps them (the connection settings' record), read back
// through WinHTTP.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet/curl.h"

#include <windows.h>

namespace twsupport::platform::curl {
namespace {

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

void Put32(std::vector<BYTE>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutText(std::vector<BYTE>& out, const std::string& text) {
    Put32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The record that the Internet settings' dialog writes: version, counter, flags (1 direct,
// 2 proxy), the proxy list, the bypass list, the configuration script's address.
std::vector<BYTE> Record(const std::string& proxy, const std::string& bypass) {
    std::vector<BYTE> out;
    Put32(out, 0x46);
    Put32(out, 1);
    Put32(out, proxy.empty() ? 1 : 3);
    PutText(out, proxy);
    PutText(out, bypass);
    PutText(out, "");
    out.resize(out.size() + 32, 0);
    return out;
}

class SystemProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                                  KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.emplace(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_->data(), &size);
        }
        for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTPS_PROXY", L"ALL_PROXY",
                                    L"all_proxy", L"no_proxy", L"NO_PROXY", L"ftp_proxy"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"https_proxy", nullptr);
        if (saved_) {
            RegSetValueExW(key_, kValue, 0, REG_BINARY, saved_->data(),
                           static_cast<DWORD>(saved_->size()));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }
    void Use(const std::string& proxy, const std::string& bypass) {
        const auto record = Record(proxy, bypass);
        ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_BINARY, record.data(),
                                 static_cast<DWORD>(record.size())),
                  ERROR_SUCCESS);
    }

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> saved_;
};

TEST_F(SystemProxy, EachAddressGetsTheProxyOfItsProtocol) {
    struct Case {
        const char* url;
        std::optional<std::string> proxy;
    };
    Use("http=web:8080;https=secure:8443 socks=sox:1080", "<local>;*.corp.test;10.*");
    const Case by_protocol[] = {
        {"http://example.test/x", "web:8080"},
        {"https://example.test/x", "secure:8443"},
        {"ftp://example.test/x", "socks4://sox:1080"},  // no ftp= of its own
        {"sftp://example.test/x", "socks4://sox:1080"},
        {"https://intranet/x", ""},  // <local>: no dot
        {"https://files.CORP.test/x", ""},
        {"ftp://10.1.2.3/x", ""},
        {"https://corp.test.example/x", "secure:8443"},
    };
    for (const auto& c : by_protocol) EXPECT_EQ(SystemProxyFor(c.url), c.proxy) << c.url;

    Use("gate:3128", "");
    for (const char* url : {"http://a.test/", "ftps://a.test/", "smtp://a.test/", "sftp://a.test/"}) {
        EXPECT_EQ(SystemProxyFor(url), std::optional<std::string>("gate:3128")) << url;
    }

    Use("http=web:8080", "");
    EXPECT_EQ(SystemProxyFor("ftp://a.test/"), std::nullopt);  // no proxy for FTP: direct

    // A proxy variable: the environment decides, as libcurl reads it.
    SetEnvironmentVariableW(L"https_proxy", L"http://env:1");
    EXPECT_EQ(SystemProxyFor("http://a.test/"), std::nullopt);
    SetEnvironmentVariableW(L"https_proxy", nullptr);

    Use("", "");  // a direct connection
    EXPECT_EQ(SystemProxyFor("http://a.test/"), std::nullopt);
}

}  // namespace
}  // namespace twsupport::platform::curl
