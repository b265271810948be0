/*
 * Prepares libcurl handles with common time-outs, certificate checks and proxy, and carries the
 * conversation trace and the wording of failures. A transfer takes its handle from NewHandle,
 * which initialises the library on first use and connects tracing if a trace is set at that
 * moment. From then on libcurl's debug callback passes each step to Trace, which splits it into
 * lines, masks logins and calls the sink. The sink is shared by all threads under one mutex, while
 * the state of a login exchange is kept per thread. The remaining functions check or encode
 * address parts and sort result codes into messages and transient failures.
 */
#include "platform/internet/curl.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/files/files.h"
#include "twsupport/conversation_trace.h"
#include "twsupport/settings.h"

namespace twsupport::platform::curl {
namespace {

constexpr const char* kAgent = "TWSupportFile/" TWSUPPORT_VERSION;

// curl_global_init runs once even when threads race here. A failure is remembered too, so later
// calls return false without another try.
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Guards the sink. TraceSink hands out a bare reference, so its callers hold this mutex for as
// long as they use it.
std::mutex trace_mutex;
ConversationTrace& TraceSink() {
    static ConversationTrace sink;
    return sink;
}

// SMTP's AUTH LOGIN sends the name and the password as answers to 334 challenges.
thread_local bool answering_challenge = false;

bool StartsWithNoCase(std::string_view line, std::string_view word) {
    return line.size() >= word.size() &&
           std::equal(word.begin(), word.end(), line.begin(), [](char a, char b) {
               // Only the line's letter is folded, so word has to be given in upper case: "pass x"
               // matches "PASS ", but a lower-case word would match nothing.
               return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
           });
}

// A line sent, with what would give a login away masked.
std::string MaskSent(std::string_view line) {
    // This test comes first because an answer to a challenge is a bare line with no keyword that
    // the tests below could recognise.
    if (answering_challenge) return "****";
    if (StartsWithNoCase(line, "PASS ")) return "PASS ****";
    if (StartsWithNoCase(line, "AUTHORIZATION:") || StartsWithNoCase(line, "PROXY-AUTHORIZATION:")) {
        return std::string(line.substr(0, line.find(':') + 1)) + " ****";
    }
    if (StartsWithNoCase(line, "AUTH ")) {
        // Set even when the credentials are on this same line; the server's next line other than a
        // 334 clears it in Trace.
        answering_challenge = true;
        // The search starts after "AUTH ", so "AUTH PLAIN abc" becomes "AUTH PLAIN ****", while
        // "AUTH LOGIN" has no second space and is kept whole.
        const auto mechanism_end = line.find(' ', 5);
        return std::string(line.substr(0, mechanism_end)) + (mechanism_end == std::string_view::npos ? "" : " ****");
    }
    return std::string(line);
}

int TraceOnly(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    Trace(type, data, size);
    return 0;
}

}  // namespace

bool Tracing() {
    std::lock_guard lock(trace_mutex);
    return static_cast<bool>(TraceSink());
}

void Trace(curl_infotype type, const char* data, std::size_t size) {
    const char* mark = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_OUT ? "> "
                                                    : type == CURLINFO_HEADER_IN  ? "< " : nullptr;
    if (mark == nullptr) return;  // the data itself, plain or encrypted
    std::string_view text(data, size);
    std::lock_guard lock(trace_mutex);
    // The lock is held while the sink runs, so lines from several threads do not mix. The sink
    // must therefore not call SetConversationTrace or start a traced transfer on this thread: the
    // mutex is not recursive.
    const ConversationTrace& sink = TraceSink();
    if (!sink) return;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Any reply but another 334 ends the login exchange, and lines sent after it are shown
        // again unless they match a masked keyword.
        if (type == CURLINFO_HEADER_IN && answering_challenge && line.substr(0, 3) != "334") {
            answering_challenge = false;
        }
        if (!line.empty()) sink(mark + (type == CURLINFO_HEADER_OUT ? MaskSent(line) : std::string(line)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

Easy NewHandle(Transfer kind) {
    if (!GlobalInit()) return nullptr;
    const Settings settings = CurrentSettings();
    EasyDeleter owner;
    if (!settings.tls_ca_file.empty()) {
        // The path lives in the deleter because libcurl may be given only a pointer to it, and the
        // local settings are gone when this function returns. Moving the handle moves the shared
        // pointer, not the string.
        owner.ca_file = std::make_shared<const std::string>(settings.tls_ca_file);
    }
    Easy handle(curl_easy_init(), owner);
    if (!handle) return nullptr;
    CURL* h = handle.get();
    // Without this, libcurl may use signals for time-outs in name lookups, which does not suit a
    // process with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout);
    // A transfer that moves less than this for the stall time has stalled; a small answer
    // or a mail also has a limit on its whole time, so that dripping bytes cannot hold
    // the host's thread.
    const long rate = kind == Transfer::Upload ? settings.upload_min_rate : 1L;
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, rate);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout);
    if (kind == Transfer::Fetch) curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.fetch_timeout);
    if (kind == Transfer::Mail) curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.mail_timeout);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings.stall_timeout);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Decided once per handle: a trace set later does not reach handles already made here, while
    // one removed later is noticed by Trace.
    if (Tracing()) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TraceOnly);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    if (const auto& ca = handle.get_deleter().ca_file) TrustCaFile(h, *ca);
    return handle;
}

void SetUrl(CURL* handle, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // An empty address is set as well, since it tells libcurl to use no proxy at all. Without a
    // value the option stays alone and libcurl looks at its environment variables.
    if (const auto proxy = SystemProxyFor(url)) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
    }
}

bool Append(List& list, const std::string& item) {
    // On failure the old list is still intact and owned. On success a non-empty list keeps its
    // head, so ownership is released before the reset, which would otherwise free the list just
    // grown.
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

bool IsHostAndPort(const std::string& value) {
    std::string host = value;
    std::string port;
    // For "[::1]:25" the bracket closes at 4, the rest is ":25" and the port "25". Without
    // brackets the first colon ends the host, so "::1" fails with an empty host.
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos || close == 1) return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = host[i];
            if (!(IsAsciiAlnum(c) || c == ':' || c == '.')) return false;
        }
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        if (const auto colon = host.find(':'); colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (char c : host) {
            if (!(IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_')) return false;
        }
    }
    if (!port.empty()) {
        // Five digits reach at most 99999, so n cannot overflow before the range check.
        if (port.size() > 5) return false;
        long n = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 65535) return false;
    }
    return true;
}

std::string PercentEncode(const std::string& value, const std::string& keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            keep.find(c) != std::string::npos) {
            out += c;
        } else {
            // A plain char may be negative, which would spoil the shift and the index. As
            // unsigned, byte 0xE9 gives kHex[14] and kHex[9], "%E9".
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace twsupport::platform::curl

namespace twsupport::platform::curl {

std::string TlsRefusal(CURLcode code) {
    switch (code) {
        case CURLE_USE_SSL_FAILED:
            return "TLS is required and the server does not offer it";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the server's certificate could not be verified";
        case CURLE_SSL_CACERT_BADFILE: {
            // The settings are read now, not when the handle was made, so the file named is the
            // one in force at this call.
            const std::string file = CurrentSettings().tls_ca_file;
            if (file.empty()) return "the system's CA certificates cannot be read";
            return "the CA file " + file + " of the tls_ca_file setting " +
                   (GetFileSize(file) < 0 ? "is missing or not a file"
                                           : "cannot be read or holds no usable certificate");
        }
        case CURLE_SSL_CONNECT_ERROR:
            return "the TLS handshake with the server failed";
        default:
            return "";
    }
}

void KeepRefusingReply(std::string_view line, std::string& refusal) {
    // "554 Refused": a reply's last line has a space after its code.
    if (line.size() < 4 || line[3] != ' ' || (line[0] != '4' && line[0] != '5')) return;
    // Cuts the line end and anything past 200 characters. "550-First" was skipped above and "550
    // Last" is kept; a later refusal replaces an earlier one, and other replies leave it as it is.
    refusal = line.substr(0, std::min<std::size_t>(line.find_first_of("\r\n"), 200));
}

std::string ConnectionFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return "the connection was refused, or the server cannot be reached";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the host name cannot be resolved";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "the proxy's host name cannot be resolved";
        case CURLE_OPERATION_TIMEDOUT:
            return "the server did not answer in time";
        default:
            return TlsRefusal(code);
    }
}

bool IsTransient(CURLcode code, long response_code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_SSH:
            return true;
        default:
            // The codes above count as transient whatever the server replied. For the others the
            // reply decides: 421 is worth another try, 530 is not.
            return response_code >= 400 && response_code < 500;
    }
}

}  // namespace twsupport::platform::curl

namespace twsupport {

// Waits for a sink call in progress, so the old sink is not called again once this returns. An
// empty function turns tracing off.
void SetConversationTrace(ConversationTrace trace) {
    std::lock_guard lock(platform::curl::trace_mutex);
    platform::curl::TraceSink() = std::move(trace);
}

}  // namespace twsupport
