/*
 * Gets a text over HTTP or HTTPS with a curl handle of its own for each call. While
 * curl_easy_perform runs, one callback gathers the body up to kFetchLimit and the other notes
 * whether the answers came over HTTPS. FetchUrlText then judges the transfer code, the HTTP status
 * and the body in that order, and hands the text over only when all three pass.
 */
#include <string>

#include "platform/internet/internet.h"
#include "platform/internet/curl.h"
#include "platform/internet/remote.h"
#include "text/text_functions.h"

namespace twsupport::platform {
namespace {

constexpr long kReadBlock = 10240;
constexpr long kMaxRedirects = 10;

struct Body {
    std::string content;
    bool too_long = false;
};

// Bounded here: a body without a length is not stopped by CURLOPT_MAXFILESIZE.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Tested before the append, so the content never grows past the limit: a body of exactly
    // kFetchLimit bytes passes, one byte more fails.
    if (body->content.size() + n > kFetchLimit) {
        body->too_long = true;
        return 0;  // ends the transfer with an error
    }
    body->content.append(data, n);
    return n;
}

// The header callback gets only its user pointer, so the handle travels in here with the flags.
struct Hops {
    CURL* handle = nullptr;
    bool plain = false;  // an answer of the way came without TLS
    bool any = false;
};

// Sees the header lines of every answer, redirects included: each must have come over
// HTTPS for the text to count as verified.
std::size_t SeeHeader(char*, std::size_t size, std::size_t count, void* user) {
    auto* hops = static_cast<Hops*>(user);
    char* url = nullptr;
    if (curl_easy_getinfo(hops->handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url ||
        !text::StartsWithNoCase(url, "https://")) {
        hops->plain = true;
    }
    hops->any = true;
    return size * count;
}

std::string WithScheme(const std::string& URL) {
    if (text::StartsWithNoCase(URL, "http://") || text::StartsWithNoCase(URL, "https://")) {
        return URL;
    }
    return "http://" + URL;
}

}  // namespace

std::int32_t FetchUrlText(const std::string& URL, std::string& Text) {
    FetchReport report;
    return FetchUrlText(URL, Text, report);
}

std::int32_t FetchUrlText(const std::string& URL, std::string& Text, FetchReport& report) {
    report = FetchReport{};
    curl::Easy handle = curl::NewHandle();
    if (!handle) return 1;
    CURL* h = handle.get();

    const std::string address = WithScheme(URL);
    Body body;
    curl::SetUrl(h, address);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBlock);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    Hops hops{h};
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &SeeHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hops);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK || body.too_long) {
        // The length comes first: the callback's 0 reaches here as a mere write error, which would
        // not tell the cause.
        report.refusal = body.too_long ? "the answer is too long" : curl::ConnectionFailure(code);
        return 4;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An error page must not pass for the text asked for.
    if (status >= 400) {
        report.refusal = "the server answered with HTTP status " + std::to_string(status);
        return 4;
    }
    // Catches a "not found" page sent with a good status. The match is on the bare characters, so
    // "(4040)" in a text fails it too, and the refusal stays empty.
    if (body.content.empty() || body.content.find("(404") != std::string::npos ||
        body.content.find("[404") != std::string::npos) {
        return 4;
    }
    Text = std::move(body.content);
    // Without a single header line seen, nothing vouches for the text, hence the test of `any`.
    report.verified = hops.any && !hops.plain;
    return 0;
}

std::string UrlEncodeValue(const std::string& value) { return curl::PercentEncode(value); }

}  // namespace twsupport::platform
