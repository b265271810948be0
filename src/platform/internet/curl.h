#pragma once

// What the three transfers share on libcurl: one global initialisation, handles that are
// always released, the settings' time-outs, and the check of a "host[:port]" value.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace twsupport::platform::curl {

struct EasyDeleter {
    // The extra CA file that the handle's TLS set-up reads; it lives as long as the handle.
    std::shared_ptr<const std::string> ca_file;
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// What a handle is for; each has its own limit on time.
enum class Transfer {
    Fetch,   // a small answer (configuration, notification): fetch_timeout in all
    Mail,    // a notification mail: mail_timeout in all
    Upload,  // a support file: no total, but upload_min_rate over stall_timeout
};

// A new handle with the options every transfer takes (time-outs, no signals, the agent
// name, and the trust of every TLS use: the peer and its name verified against the
// system's store and, when the tls_ca_file setting names one, that CA file as well, added
// to the store, not in its place; a CA file that cannot be loaded fails the TLS set-up);
// null when the library cannot be initialised or gives no handle.
Easy NewHandle(Transfer kind = Transfer::Fetch);

// Sets the handle's address and, where the system's settings name a proxy for it,
// that proxy.
void SetUrl(CURL* handle, const std::string& url);
// The proxy that the user's system settings give for `url` when no proxy variable is set
// (libcurl reads those itself): an address for CURLOPT_PROXY, "" for a direct connection,
// nullopt when the settings name none. Windows: the Internet settings' fixed proxy (not
// its automatic configuration); POSIX: always nullopt.
std::optional<std::string> SystemProxyFor(const std::string& url);

// Whether a conversation trace is set; handles from NewHandle then pass their steps to
// Trace. A transfer that sets its own debug function calls Trace from it.
bool Tracing();
void Trace(curl_infotype type, const char* data, std::size_t size);

// Appends one string to a list; false when no memory could be had.
bool Append(List& list, const std::string& item);

// True for a host name, an IPv4 address or a bracketed IPv6 address, optionally followed
// by ":" and a port of 1 to 65535. Nothing that would change the meaning of a URL passes.
bool IsHostAndPort(const std::string& value);

// Percent-encodes every byte but ASCII letters, digits, "-", ".", "_", "~" and those in
// `keep`.
std::string PercentEncode(const std::string& value, const std::string& keep = "");

}  // namespace twsupport::platform::curl

namespace twsupport {
struct Settings;
}

namespace twsupport::platform::curl {

// A few words for a refused secure connection, naming the CA file of the settings in force
// when it is the cause; "" for any other failure.
std::string TlsRefusal(CURLcode code);

// Makes `handle` trust the CA certificates of `file` beside the system's store, in the
// way of this system's TLS library. `file` outlives the handle (the handle's deleter
// keeps it).
void TrustCaFile(CURL* handle, const std::string& file);

// Keeps in `refusal` the last line of a 4xx or 5xx reply of an FTP or SMTP server, from a
// line the library tells its debug callback (CURLINFO_HEADER_IN).
void KeepRefusingReply(std::string_view line, std::string& refusal);

// TlsRefusal's words, else why no connection could be made ("the connection was refused");
// "" for a failure after the connection.
std::string ConnectionFailure(CURLcode code);

// True for a failure that may pass on its own: no connection, a time-out, a transfer that
// broke or stalled, or a temporary (4xx) reply of the server.
bool IsTransient(CURLcode code, long response_code);

}  // namespace twsupport::platform::curl
