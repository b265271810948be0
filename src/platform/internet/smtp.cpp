#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/internet/internet.h"
#include "platform/internet/curl.h"
#include "text/text_functions.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

constexpr std::size_t kFoldAt = 78;
constexpr std::size_t kLongWord = 900;
// Bytes of text per encoded-word: 45 bytes make 60 base64 characters, 72 with the frame.
constexpr std::size_t kEncodedChunk = 45;

// The longest address a mail server takes (RFC 5321's path of 256 octets less "<" ">").
constexpr std::size_t kLongestAddress = 254;
// No mail line may pass this many characters (RFC 5322); quoted-printable lines keep to 76.
constexpr std::size_t kMailLineLimit = 998;
constexpr std::size_t kQuotedPrintableLine = 76;

bool IsSafeAddress(const std::string& address) {
    if (address.empty() || address.size() > kLongestAddress) return false;
    // CR, LF or NUL would reach the wire as commands; angle brackets would add parameters.
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f || c == '<' || c == '>';
    });
}

std::string CleanHeaderValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

unsigned Byte(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)); }

std::string Base64(const std::string& bytes) {
    static constexpr char kTable[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = Byte(bytes[i]) << 16u;
        if (n > 1) v |= Byte(bytes[i + 1]) << 8u;
        if (n > 2) v |= Byte(bytes[i + 2]);
        out += kTable[(v >> 18u) & 63u];
        out += kTable[(v >> 12u) & 63u];
        out += n > 1 ? kTable[(v >> 6u) & 63u] : '=';
        out += n > 2 ? kTable[v & 63u] : '=';
    }
    return out;
}

// RFC 2047 encoded-words for a run of text, cut between UTF-8 sequences.
void AppendEncodedWords(const std::string& run, std::vector<std::string>& tokens) {
    std::size_t begin = 0;
    while (begin < run.size()) {
        std::size_t end = std::min(run.size(), begin + kEncodedChunk);
        while (end < run.size() && end > begin + 1 &&
               (static_cast<unsigned char>(run[end]) & 0xC0) == 0x80) {
            --end;
        }
        tokens.push_back("=?UTF-8?B?" + Base64(run.substr(begin, end - begin)) + "?=");
        begin = end;
    }
}

// Outside ASCII, or a control character (a tab alone would make a line of white space).
bool IsPlainByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
}

bool NeedsEncoding(const std::string& word) {
    return word.size() > kLongWord || word.find("=?") != std::string::npos ||
           !std::all_of(word.begin(), word.end(), IsPlainByte);
}

// The words of a header value; neighbouring words that need encoding share one run, so
// the spaces between them survive decoding. An empty word (a space beside another space or
// at the end) cannot stand alone: the space between two encoded-words is dropped when they
// are decoded, and a fold before it would leave a line of white space. It goes into the
// run of the word after it (before it at the end); only a leading one stays plain.
std::vector<std::string> HeaderTokens(const std::string& value) {
    std::vector<std::string> words;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t space = value.find(' ', begin);
        words.push_back(value.substr(begin, space == std::string::npos ? space : space - begin));
        if (space == std::string::npos) break;
        begin = space + 1;
    }
    std::vector<bool> encode(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) encode[i] = NeedsEncoding(words[i]);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!words[i].empty() || i == 0) continue;
        encode[i] = true;
        std::size_t next = i + 1;
        while (next < words.size() && words[next].empty()) ++next;
        encode[next < words.size() ? next : i - 1] = true;
    }
    std::vector<std::string> tokens;
    std::string run;
    bool in_run = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (encode[i]) {
            run += in_run ? " " + w : w;
            in_run = true;
            continue;
        }
        if (in_run) {
            AppendEncodedWords(run, tokens);
            run.clear();
            in_run = false;
        }
        tokens.push_back(w);
    }
    if (in_run) AppendEncodedWords(run, tokens);
    return tokens;
}

// "Name: " and the tokens joined by spaces, folded before a token that would pass 78.
std::string FoldedHeader(const std::string& name, const std::vector<std::string>& tokens) {
    std::string out = name + ":";
    std::size_t line = out.size();
    for (const std::string& t : tokens) {
        if (line + 1 + t.size() > kFoldAt && line > name.size() + 1 && !t.empty()) {
            out += "\r\n";
            line = 0;
        }
        out += " " + t;
        line += 1 + t.size();
    }
    return out + "\r\n";
}

std::string MailboxHeader(const std::string& header, const std::string& name,
                          const std::string& address) {
    const std::string clean = CleanHeaderValue(name);
    std::vector<std::string> tokens;
    if (!clean.empty()) {
        std::string quoted = "\"";
        for (char c : clean) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += "\"";
        // The limit holds for the name as it goes out, with its quotes and backslashes.
        const bool plain = std::all_of(clean.begin(), clean.end(), IsPlainByte) &&
                           clean.find("=?") == std::string::npos && quoted.size() <= kLongWord;
        if (plain) {
            tokens.push_back(quoted);
        } else {
            AppendEncodedWords(clean, tokens);
        }
    }
    tokens.push_back("<" + address + ">");
    return FoldedHeader(header, tokens);
}

std::string DateHeader() {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    const LocalTime clock = ToLocalTime(now);
    const std::tm& local = clock.fields;
    const long offset = clock.utc_offset / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n",
                  kDays[static_cast<std::size_t>(local.tm_wday) % 7], local.tm_mday,
                  kMonths[static_cast<std::size_t>(local.tm_mon) % 12], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return buffer;
}

std::string MessageIdHeader(const std::string& sender) {
    std::string domain = "twsupport.invalid";
    if (const auto at = sender.rfind('@'); at != std::string::npos && at + 1 < sender.size()) {
        const std::string d = sender.substr(at + 1);
        if (d.size() <= 253 && curl::IsHostAndPort(d) && d.find(':') == std::string::npos) {
            domain = d;
        }
    }
    std::random_device rd;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%08x%08x.%lld", rd(), rd(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    return "Message-ID: <" + std::string(buffer) + "@" + domain + ">\r\n";
}

// Every line end of the body becomes CR LF: a bare CR or LF is refused by careful servers.
std::string BodyWithCrLf(const std::string& body) {
    std::string out;
    out.reserve(body.size() + 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// 7bit carries lines of at most 998 characters of ASCII without NUL.
bool FitsSevenBit(const std::string& body) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto b = static_cast<unsigned char>(body[i]);
        if (b == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            line = 0;
            ++i;
            continue;
        }
        if (b == 0 || b >= 0x80 || ++line > kMailLineLimit) return false;
    }
    return true;
}

// RFC 2045 quoted-printable of a text with CR LF line ends: the line ends stay, other lines
// get soft breaks ("=" at the end) so that none passes 76 characters; decoding gives the
// text back byte for byte.
std::string QuotedPrintable(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        const bool at_line_end = i + 1 == text.size() ||
                                 (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
        // White space at a line end would be lost in transport, so it is encoded too.
        const bool literal = (b >= 33 && b <= 126 && b != '=') ||
                             ((b == ' ' || b == '\t') && !at_line_end);
        const std::size_t width = literal ? 1 : 3;
        // Room for the character and, unless the line ends after it, a soft break.
        if (line + width > (at_line_end ? kQuotedPrintableLine : kQuotedPrintableLine - 1)) {
            out += "=\r\n";
            line = 0;
        }
        if (literal) {
            out += static_cast<char>(b);
        } else {
            out += '=';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        line += width;
    }
    return out;
}

bool IsTransferEncodingLine(const std::string& line) {
    return text::StartsWithNoCase(line, "content-transfer-encoding:");
}

struct Source {
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<Source*>(user);
    const std::size_t n = std::min(size * count, s->data->size() - s->offset);
    std::memcpy(buffer, s->data->data() + s->offset, n);
    s->offset += n;
    return n;
}

// TLS and the login that the settings ask for. False when a login is set without TLS: a
// password never crosses the network in the clear.
bool SetMailSecurity(CURL* h, const Settings& settings) {
    const bool login = !settings.mail_user_name.empty() || !settings.mail_password.empty();
    if (settings.mail_tls == MailTls::Off) return !login;
    if (settings.mail_tls == MailTls::StartTls) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    if (!settings.mail_user_name.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.mail_user_name.c_str());
    }
    if (!settings.mail_password.empty()) {
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings.mail_password.c_str());
    }
    return true;
}

}  // namespace

std::string ComposeMail(const MailMessage& m) {
    std::string out;
    out += MailboxHeader("From", m.sender_name, m.sender_address);
    out += MailboxHeader("To", m.recipient_name, m.recipient_address);
    out += FoldedHeader("Subject", HeaderTokens(CleanHeaderValue(m.subject)));
    out += DateHeader();
    out += MessageIdHeader(m.sender_address);
    out += "MIME-Version: 1.0\r\n";
    // A body that 7bit cannot carry (a line too long to send whole, a byte outside ASCII)
    // goes out quoted-printable, whatever the extra headers declared.
    std::string body = BodyWithCrLf(m.body);
    const bool quoted_printable = !FitsSevenBit(body);
    std::size_t begin = 0;
    while (begin <= m.extra_headers.size()) {
        std::size_t end = m.extra_headers.find("\r\n", begin);
        if (end == std::string::npos) end = m.extra_headers.size();
        const std::string line = CleanHeaderValue(m.extra_headers.substr(begin, end - begin));
        if (!line.empty() && !(quoted_printable && IsTransferEncodingLine(line))) {
            out += line + "\r\n";
        }
        begin = end + 2;
    }
    if (quoted_printable) {
        out += "Content-Transfer-Encoding: quoted-printable\r\n";
        body = QuotedPrintable(body);
    }
    out += "\r\n";
    out += body;
    return out;
}

bool SendMail(const MailMessage& message) {
    std::string refusal;
    return SendMail(message, refusal);
}

namespace {

int WatchReplies(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    curl::Trace(type, data, size);
    if (type == CURLINFO_HEADER_IN) {
        curl::KeepRefusingReply(std::string_view(data, size), *static_cast<std::string*>(user));
    }
    return 0;
}

}  // namespace

bool SendMail(const MailMessage& message, std::string& refusal) {
    refusal.clear();
    if (!IsSafeAddress(message.sender_address) || !IsSafeAddress(message.recipient_address)) {
        return false;
    }
    if (!curl::IsHostAndPort(message.server)) return false;
    const Settings settings = CurrentSettings();
    const bool smtps = settings.mail_tls == MailTls::Smtps;
    std::string server = message.server;
    const bool bracketed = !server.empty() && server[0] == '[';
    const auto colon = bracketed ? server.find("]:") : server.find(':');
    if (colon == std::string::npos) server += smtps ? ":465" : ":25";

    curl::Easy handle = curl::NewHandle(curl::Transfer::Mail);
    if (!handle) return false;
    if (!SetMailSecurity(handle.get(), settings)) {
        refusal = "a mail login is set (mail_user_name, mail_password) but mail_tls is off, "
                  "and a password never goes in the clear";
        return false;
    }
    curl::List recipients;
    if (!curl::Append(recipients, "<" + message.recipient_address + ">")) return false;

    const std::string content = ComposeMail(message);
    const std::string url = (smtps ? "smtps://" : "smtp://") + server;
    const std::string from = "<" + message.sender_address + ">";
    Source source{&content};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, smtps ? "smtps" : "smtp");
    curl::SetUrl(h, url);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
    // A refused message is told in the server's words.
    std::string reply;
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &WatchReplies);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &reply);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    const CURLcode code = curl_easy_perform(h);
    refusal = curl::ConnectionFailure(code);
    if (code != CURLE_OK && refusal.empty() && !reply.empty()) {
        refusal = "the mail server replied \"" + reply + "\"";
    }
    return code == CURLE_OK;
}

}  // namespace twsupport::platform
