/*
 * Turns Windows paths and command lines into their Linux forms under Wine, and talks to the broker
 * on the Linux side. UnixCommand puts in the Wine form of the command-line program, then hands
 * each drive path it finds to UnixPath. A BrokerCall takes the port and the secret from the
 * broker's file, connects and sends its request while it is being constructed. ReadLine and
 * ReadBytes then share one buffer, so a reply can mix lines and raw bytes.
 */
#include "support/linux_side.h"

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

namespace twsupport::test {
namespace {

// Wine's own export; Windows has nothing like it.
using UnixFileName = char*(__cdecl*)(const wchar_t*);

UnixFileName WineUnixFileName() {
    // Looked up once and kept; where the export is missing, each call throws.
    static const auto function = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!function) throw std::runtime_error("not under Wine: no wine_get_unix_file_name");
    return function;
}

bool IsDrivePath(const std::string& s, std::size_t at) {
    return at + 2 < s.size() && std::isalpha(static_cast<unsigned char>(s[at])) &&
           s[at + 1] == ':' && (s[at + 2] == '\\' || s[at + 2] == '/') &&
           (at == 0 || !std::isalnum(static_cast<unsigned char>(s[at - 1])));
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string UnixPath(const std::string& windows_path) {
    if (char* unix_name = WineUnixFileName()(Wide(windows_path).c_str())) {
        std::string out = unix_name;
        // Wine allocates the name on the process heap, and the caller has to free it.
        HeapFree(GetProcessHeap(), 0, unix_name);
        return out;
    }
    // Wine names a missing file only where its folder is there: name the folder, then add.
    const std::filesystem::path path(Wide(windows_path));
    if (!path.has_relative_path() || path.parent_path() == path) {
        throw std::runtime_error("no Linux path for " + windows_path);
    }
    // If C:\a is /w/a and nothing below it exists, C:\a\new\x.log becomes /w/a, then /w/a/new,
    // then /w/a/new/x.log.
    return UnixPath(Narrow(path.parent_path().wstring())) + "/" + Narrow(path.filename().wstring());
}

std::string UnixCommand(const std::string& command) {
    std::string text = command;
    // The quoted form goes first; otherwise the replacement would end up inside the quotes and sh
    // would read it as one word.
    ReplaceAll(text, ShellQuote(TWSUPPORT_CLI_PATH), TWSUPPORT_TEST_CLI_COMMAND);
    ReplaceAll(text, TWSUPPORT_CLI_PATH, TWSUPPORT_TEST_CLI_COMMAND);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (!IsDrivePath(text, at)) {
            out += text[at++];
            continue;
        }
        // The path stops before a closing quote or a shell operator, which the loop then copies
        // unchanged.
        const std::size_t end = text.find_first_of("'\" \t\n;|&<>()", at);
        const std::size_t size = (end == std::string::npos ? text.size() : end) - at;
        out += UnixPath(text.substr(at, size));
        at += size;
    }
    return out;
}

BrokerCall::BrokerCall(const nlohmann::json& request) {
    std::ifstream in(std::filesystem::path(Wide(TWSUPPORT_TEST_BROKER_FILE)));
    int port = 0;
    long pid = 0;
    std::string secret;
    if (!(in >> port >> pid >> secret)) {
        throw std::runtime_error(std::string("no server broker: ") + TWSUPPORT_TEST_BROKER_FILE +
                                 " (run the tests through ctest, which starts it)");
    }
    socket_ = ConnectToLoopback(port);
    if (socket_ == kNoSocket) throw std::runtime_error("the server broker does not answer");
    // dump() without an indent escapes newlines within strings, so the request is exactly one line
    // after the secret's.
    Send(secret + "\n" + request.dump() + "\n");
}

BrokerCall::~BrokerCall() { CloseSocket(socket_); }

void BrokerCall::Send(const std::string& bytes) {
    if (!SendAll(socket_, bytes.data(), bytes.size())) {
        throw std::runtime_error("the server broker hung up");
    }
}

std::string BrokerCall::ReadLine() {
    for (;;) {
        // The buffer is searched first, since an earlier receive may have brought in more than one
        // line.
        const std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        char buffer[4096];
        const long n = ReceiveSome(socket_, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the server broker hung up");
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string BrokerCall::ReadBytes(std::size_t size) {
    while (buffered_.size() < size) {
        char buffer[65536];
        const long n = ReceiveSome(socket_, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the server broker hung up");
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
    // Anything received beyond `size` stays buffered for the next read.
    std::string out = buffered_.substr(0, size);
    buffered_.erase(0, size);
    return out;
}

}  // namespace twsupport::test
