/*
 * Keeps the one Settings object that the whole process shares, and fills it from text. Load takes
 * the defaults, then the settings files in order, then the environment, and passes each key and
 * value through Set, so the last source that gives an acceptable value wins. Set hands the key to
 * SetTransportValue first and goes through its own keys only when that one does not know it.
 * CurrentSettings and SetCurrentSettings copy the object out or replace it under one mutex, and
 * the first of these calls triggers the load.
 */
#include "twsupport/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "platform/settings_files.h"
#include "text/text_functions.h"
#include "text/utf8_path.h"

namespace twsupport {
namespace {

// A static inside a function is made at the first call, so the mutex is ready even when another
// file's static initializer asks for the settings.
std::mutex& SettingsMutex() {
    static std::mutex m;
    return m;
}

Settings& SettingsInForce() {
    // Load runs once, inside the first call, while the caller holds SettingsMutex. Nothing that
    // Load reaches may therefore call CurrentSettings: it would lock the same non-recursive mutex
    // a second time.
    static Settings s = Settings::Load();
    return s;
}

// In 64 bits on every system: a long has 32 on Windows, too few for a byte count or for
// the unsigned spelling of a 32-bit code.
bool ParseInteger(const std::string& value, std::int64_t& out) {
    // The trim is needed because from_chars skips no leading blanks. It takes no leading plus sign
    // either, so "+5" is refused.
    const auto v = text::TrimSpaces(value);
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // The whole text must be used up: "30s" stops at the "s" and is refused, although `out`
    // already holds 30. Callers must not use `out` after a false.
    return ec == std::errc() && ptr == v.data() + v.size();
}

// A positive whole number that fits `T`.
template <typename T>
bool ParsePositive(const std::string& value, T& out) {
    std::int64_t n = 0;
    // The upper bound matters where `T` is narrower than 64 bits: 3000000000 fits a 64-bit long
    // but is refused for a 32-bit one. A refusal leaves `out` as it was, so a setting keeps its
    // earlier value.
    if (!ParseInteger(value, n) || n <= 0 || n > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(n);
    return true;
}

// on/off, true/false, yes/no, 1/0, in any case.
bool ParseSwitch(const std::string& value, bool& out) {
    const std::string v = text::ToLowerAscii(text::TrimSpaces(value));
    // An unknown word leaves `out` untouched, so a misspelt switch does not turn anything off.
    if (v == "on" || v == "true" || v == "yes" || v == "1") out = true;
    else if (v == "off" || v == "false" || v == "no" || v == "0") out = false;
    else return false;
    return true;
}

// The transport and outbox keys; false when `key` is none of them.
bool SetTransportValue(Settings& s, const std::string& k, const std::string& value, bool& ok) {
    // Two answers go back: the return value says whether the key belongs here, `ok` whether its
    // value was accepted. The lower-case copy serves only the fixed words; paths, names and
    // passwords further down are stored from `value`, with their case kept.
    const std::string v = text::ToLowerAscii(text::TrimSpaces(value));
    ok = true;
    if (k == "upload_tls") {
        if (v == "off") s.upload_tls = UploadTls::Off;
        else if (v == "try") s.upload_tls = UploadTls::Try;
        else if (v == "required") s.upload_tls = UploadTls::Required;
        else ok = false;
    } else if (k == "mail_tls") {
        if (v == "off") s.mail_tls = MailTls::Off;
        else if (v == "starttls") s.mail_tls = MailTls::StartTls;
        else if (v == "smtps") s.mail_tls = MailTls::Smtps;
        else ok = false;
    } else if (k == "outbox_keep_failed") {
        ok = ParseSwitch(value, s.outbox_keep_failed);
    } else if (k == "outbox_max_count") {
        ok = ParsePositive(value, s.outbox_max_count);
    } else if (k == "outbox_max_bytes") {
        ok = ParsePositive(value, s.outbox_max_bytes);
    } else if (k == "tls_ca_file") s.tls_ca_file = value;
    else if (k == "upload_known_hosts") s.upload_known_hosts = value;
    else if (k == "mail_user_name") s.mail_user_name = value;
    else if (k == "mail_password") s.mail_password = value;
    else if (k == "upload_login_hosts") s.upload_login_hosts = value;
    else if (k == "mail_login_hosts") s.mail_login_hosts = value;
    else if (k == "outbox_dir") s.outbox_dir = value;
    else return false;
    return true;
}

}  // namespace

// Keys as they stand in the files; the environment uses TWSUPPORT_ + upper case.
const std::vector<Settings::Key>& Settings::Keys() {
    // ReadEnvironment walks this table, so a new setting needs a row here as well as a branch in
    // Set. Without the row a file could still set it, but its environment variable would be
    // ignored.
    static const std::vector<Key> keys = {
        {"upload_user_name", "login of the upload account"},
        {"upload_password", "its password (keep a file that holds it at mode 0600)"},
        {"config_host", "host of the default configuration address"},
        {"inhouse_id", "the in-house customer ID"},
        {"unblock_code", "the in-house unblock code"},
        {"app_title", "title of messages, prefix of temporary names"},
        {"registry", "the registry store file"},
        {"user_appdata", "the user's application-data folder"},
        {"common_appdata", "the shared application-data folder"},
        {"library_dir", "the library's own folder"},
        {"temp_dir", "the temporary folder"},
        {"state_dir", "the user's private fallback folder"},
        {"fixed_drives", "fixed drives, colon-separated (replaces the scan)"},
        {"ram_drives", "RAM drives, colon-separated (replaces the scan)"},
        {"connect_timeout", "seconds to connect (30)"},
        {"stall_timeout", "seconds without progress before a transfer stops (60)"},
        {"fetch_timeout", "seconds a whole fetch of the configuration or a notification may take (60)"},
        {"mail_timeout", "seconds a whole notification mail may take (60)"},
        {"upload_min_rate", "bytes a second below which an upload has stalled (1024)"},
        {"upload_tls", "TLS for the FTP upload: off, try or required (off)"},
        {"tls_ca_file", "a CA file trusted besides the system's"},
        {"upload_known_hosts", "the known_hosts file for SFTP host keys (~/.ssh/known_hosts)"},
        {"mail_tls", "TLS for the notification mail: off, starttls or smtps (off)"},
        {"mail_user_name", "login at the mail server, when it asks for one"},
        {"mail_password", "its password (keep a file that holds it at mode 0600)"},
        {"upload_login_hosts", "hosts for the upload login: names, *.domain, sftp://name (none: "
                               "those of a configuration over verified HTTPS)"},
        {"mail_login_hosts", "hosts for the mail login: names, *.domain (none: those of a "
                             "configuration over verified HTTPS)"},
        {"outbox_dir", "the outbox folder"},
        {"outbox_keep_failed", "keep a transmission that failed for a passing reason (off)"},
        {"outbox_max_count", "transmissions the outbox keeps at most (20)"},
        {"outbox_max_bytes", "bytes the outbox keeps at most (536870912)"},
        {"redact", "scrub secrets from text entries: off, builtin or a rules file (off)"},
        {"notify_checksum", "tell the staff the support file's SHA-256: on or off (off)"},
    };
    return keys;
}

bool Settings::Set(const std::string& key, const std::string& value) {
    const std::string k = text::ToLowerAscii(key);
    // A true result means that the key was found there, so the search ends even when `ok` is false
    // for a bad value.
    if (bool ok = false; SetTransportValue(*this, k, value, ok)) return ok;
    if (k == "upload_user_name") upload_user_name = value;
    else if (k == "upload_password") upload_password = value;
    else if (k == "config_host") config_host = value;
    else if (k == "inhouse_id") inhouse_id = value;
    else if (k == "app_title") app_title = value;
    else if (k == "registry") registry = value;
    else if (k == "user_appdata") user_appdata = value;
    else if (k == "common_appdata") common_appdata = value;
    else if (k == "library_dir") library_dir = value;
    else if (k == "temp_dir") temp_dir = value;
    else if (k == "state_dir") state_dir = value;
    else if (k == "fixed_drives") fixed_drives = value;
    else if (k == "ram_drives") ram_drives = value;
    else if (k == "redact") redact = value;
    else if (k == "notify_checksum") return ParseSwitch(value, notify_checksum);
    else if (k == "unblock_code") {
        // A blank value removes the code, so a later source can cancel one that an earlier source
        // gave.
        if (text::TrimSpaces(value).empty()) {
            unblock_code.reset();
            return true;
        }
        std::int64_t v = 0;
        // The range joins the signed and the unsigned 32-bit numbers; anything outside would lose
        // bits in the casts below.
        if (!ParseInteger(value, v) || v < -2147483648LL || v > 4294967295LL) return false;
        // Accept the unsigned spelling of a 32-bit code as well.
        unblock_code = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    } else if (k == "connect_timeout" || k == "stall_timeout" || k == "fetch_timeout" ||
               k == "mail_timeout" || k == "upload_min_rate") {
        // The reference picks the field, so that one ParsePositive call serves all five; a refused
        // number leaves the chosen field as it was.
        long& field = k == "connect_timeout"  ? connect_timeout
                      : k == "stall_timeout"  ? stall_timeout
                      : k == "fetch_timeout"  ? fetch_timeout
                      : k == "mail_timeout"   ? mail_timeout
                                              : upload_min_rate;
        return ParsePositive(value, field);
    } else {
        return false;
    }
    return true;
}

void Settings::ReadFile(const std::string& path) {
    // UTF-8 names on every system (a Windows user's folder may hold any letter).
    std::ifstream in(text::Utf8Path(path));
    std::string line;
    // A file that cannot be opened makes the first getline fail, so a missing file simply adds no
    // settings.
    while (std::getline(in, line)) {
        // getline leaves the "\r" of a CRLF line in place where the stream does not translate line
        // ends; it would otherwise end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        // "#" starts a comment only as the first character after the blanks. Further on it belongs
        // to the value, so a password may contain it.
        if (first == std::string::npos || line[first] == '#') continue;
        // The first "=" divides the line, so the value may hold more of them. "  mail_tls = smtps
        // " has first = 2 and eq = 11, and gives the key "mail_tls" and the value "smtps".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(first, eq - first);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(eq + 1);
        const auto vfirst = value.find_first_not_of(" \t");
        value = vfirst == std::string::npos ? "" : value.substr(vfirst);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // The result is dropped on purpose of going on: an unknown key or a bad value costs that
        // line alone, and the earlier value stays.
        Set(key, value);
    }
}

void Settings::ReadEnvironment() {
    for (const Key& key : Keys()) {
        const std::string name = "TWSUPPORT_" + text::ToUpperAscii(key.name);
        // A variable that is set but empty still reaches Set, so it can blank a text from a file.
        // Text values are not trimmed here, unlike those in ReadFile.
        if (const auto v = platform::EnvironmentValue(name)) Set(key.name, *v);
    }
}

Settings Settings::Load() {
    Settings s;
    for (const std::string& file : platform::SettingsFiles()) s.ReadFile(file);
    s.ReadEnvironment();
    return s;
}

Settings CurrentSettings() {
    std::lock_guard lock(SettingsMutex());
    // The copy is made before the lock is released, so the caller's object is unaffected by a
    // later replacement.
    return SettingsInForce();
}

void SetCurrentSettings(const Settings& settings) {
    std::lock_guard lock(SettingsMutex());
    // If nothing was loaded yet, SettingsInForce first runs Load, and the assignment then
    // overwrites its result.
    SettingsInForce() = settings;
}

}  // namespace twsupport
