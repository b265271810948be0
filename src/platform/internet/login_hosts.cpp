/*
 * Decides whether the host of an upload location is in a list of entries separated by commas,
 * blanks or tabs. IsListedHost takes the host from the location, brings it and each entry to one
 * comparable form, and stops at the first entry that agrees in both protocol and name.
 */
#include <string>

#include "platform/internet/internet.h"
#include "text/text_functions.h"

namespace twsupport::platform {
namespace {

constexpr const char* kSftp = "sftp://";
constexpr const char* kFtp = "ftp://";

// A name as it is compared: lower case, without brackets or one final dot ("host." is the
// same host in the resolver).
std::string Comparable(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    return text::ToLowerAscii(host);
}

bool Matches(const std::string& host, const std::string& pattern) {
    if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0) {
        // The dot stays in the suffix: "*.example.org" gives ".example.org", which matches
        // "a.example.org" but neither "example.org" nor "badexample.org".
        const std::string suffix = pattern.substr(1);
        return host.size() > suffix.size() &&
               host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return !pattern.empty() && host == pattern;
}

}  // namespace

std::string LocationHost(const std::string& location) {
    std::string rest = location;
    if (text::StartsWithNoCase(rest, kSftp)) rest = rest.substr(std::string(kSftp).size());
    rest = rest.substr(0, rest.find('/'));
    // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:22" gives
    // "[::1]".
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        return close == std::string::npos ? rest : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

bool IsListedHost(const std::string& hosts, const std::string& location) {
    const bool sftp = text::StartsWithNoCase(location, kSftp);
    const std::string host = Comparable(LocationHost(location));
    if (host.empty()) return false;
    std::size_t begin = 0;
    while (begin < hosts.size()) {
        // Neighbouring separators, as in "a, b", give an empty entry, which Matches refuses.
        std::size_t end = hosts.find_first_of(", \t", begin);
        if (end == std::string::npos) end = hosts.size();
        std::string entry = hosts.substr(begin, end - begin);
        begin = end + 1;
        // The way is part of the entry: a bare name never lets SFTP become plain FTP.
        bool entry_sftp = false;
        if (text::StartsWithNoCase(entry, kSftp)) {
            entry_sftp = true;
            entry = entry.substr(std::string(kSftp).size());
        } else if (text::StartsWithNoCase(entry, kFtp)) {
            entry = entry.substr(std::string(kFtp).size());
        }
        if (entry_sftp == sftp && Matches(host, Comparable(entry))) return true;
    }
    return false;
}

}  // namespace twsupport::platform
