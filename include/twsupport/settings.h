#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "twsupport/export.h"

namespace twsupport {

// TLS on the FTP upload: none; AUTH TLS when the server offers it; AUTH TLS or no upload.
enum class UploadTls { Off, Try, Required };
// TLS for the notification mail: none; STARTTLS that must succeed; TLS from the first byte.
enum class MailTls { Off, StartTls, Smtps };

// Settings of the implementation, in one value. Load() starts from the built-in defaults,
// then reads /etc/twsupport.conf, then $XDG_CONFIG_HOME/Tarnwell/twsupport.conf (key=value
// lines, '#' starts a remark), then the environment (TWSUPPORT_ + the key in upper case,
// e.g. TWSUPPORT_UPLOAD_PASSWORD). What a host then sets in code wins. An empty location
// means "the platform's usual place" (see each field).
struct TWSUPPORT_API Settings {
    // Login of the shared upload account. Never built in, never logged or printed.
    std::string upload_user_name;
    std::string upload_password;
    // Host of the default configuration address, https://HOST/support/support.cfg.
    std::string config_host = "support.tarnwell.example";
    // The second in-house customer ID and the in-house unblock code (empty: none).
    std::string inhouse_id;
    std::optional<std::int32_t> unblock_code;
    // The program's title: the prefix of temporary names, the title of messages.
    std::string app_title = "TWSupportFile";

    // Locations. Empty: the default named beside each.
    std::string registry;        // $XDG_CONFIG_HOME/Tarnwell/registry.sqlite3
    std::string user_appdata;    // $XDG_DATA_HOME, else ~/.local/share
    std::string common_appdata;  // /var/lib
    std::string library_dir;     // the folder of the loaded libtwsupport
    std::string temp_dir;        // $TMPDIR, else /tmp
    std::string state_dir;       // $XDG_STATE_HOME/Tarnwell/Support File
    // Colon-separated mount points that replace the scan of /proc/self/mountinfo.
    std::optional<std::string> fixed_drives;
    std::optional<std::string> ram_drives;

    // Network time-outs, in seconds: connecting, and a transfer without progress.
    long connect_timeout = 30;
    long stall_timeout = 60;
    // The longest a whole fetch (the configuration, a notification address, with their
    // redirects) and a whole notification mail may take, in seconds: enough for a few
    // kilobytes over a slow line, and no server can hold the host's thread for longer.
    long fetch_timeout = 60;
    long mail_timeout = 60;
    // An upload that moves fewer bytes a second than this over stall_timeout has stalled.
    long upload_min_rate = 1024;

    // The keys of the settings files, each with a line that says what it sets.
    struct Key {
        const char* name;
        const char* meaning;
    };
    static const std::vector<Key>& Keys();

    // Transport security, all off unless set. Certificates are always verified against the
    // system's store; `tls_ca_file` names one more file of trusted CA certificates (PEM).
    UploadTls upload_tls = UploadTls::Off;          // upload_tls = off | try | required
    std::string tls_ca_file;
    // Host keys for sftp:// upload servers; empty: ~/.ssh/known_hosts. A server whose key
    // is not listed there is refused.
    std::string upload_known_hosts;
    MailTls mail_tls = MailTls::Off;                // mail_tls = off | starttls | smtps
    // SMTP AUTH, offered only over TLS. The password is never logged or printed.
    std::string mail_user_name;
    std::string mail_password;
    // The hosts that the logins may go to: host names and "*.domain" patterns (any name
    // that ends in ".domain"), separated by commas or spaces, in any case. The upload login
    // goes to an FTP server of upload_login_hosts, and to an SFTP server only by an entry
    // written "sftp://host" (the way is bound with the host: a configuration cannot turn
    // SFTP into plain FTP); the mail login goes to a mail server of mail_login_hosts. When
    // a list is empty, that login goes only to the server named by a configuration that
    // came over HTTPS with a verified certificate (or its cache) or from the host itself.
    // Anything else fails the transmission before the login leaves.
    std::string upload_login_hosts;
    std::string mail_login_hosts;

    // The outbox of transmissions kept for later. Empty: $XDG_STATE_HOME/Tarnwell/Outbox
    // (else ~/.local/state/...), made 0700.
    std::string outbox_dir;
    // Keep a transmission that failed for a passing reason (outbox_keep_failed = on).
    bool outbox_keep_failed = false;
    // Bounds of the outbox; the oldest items go first when a new one passes them.
    long outbox_max_count = 20;
    long long outbox_max_bytes = 512LL * 1024 * 1024;

    // Scrubbing secrets from the text entries of a support file (logs, registry exports;
    // never the information text) while they are packed: "" or "off" (the default),
    // "builtin", or the path of a rules file. Each match becomes "[REDACTED]" (the home
    // folder becomes "~"), and a member Redactions.txt counts the replacements of each rule
    // per entry. Entries with a NUL in their first 8 KiB are binary and left alone.
    // A rules file holds one rule a line, `name = pattern`: the name is letters, digits,
    // '-', '_' and '.'; the pattern is everything after "=" and its spaces (its own
    // trailing spaces too), a PCRE2 regular expression over the bytes of the text (no UTF
    // mode; (?i) for case). A rule matches within a line: "^" and "$" are a line's start
    // and end, a match never takes in a line break, and a rule with (?s) is refused. Of a
    // match, the group named "secret" is replaced, else the first group, else the whole
    // match. A line `builtin` takes the built-in rules; blank lines and lines that begin
    // with '#' are remarks. A rule that does not compile stops the build before anything
    // is packed.
    std::string redact;
    // Tells the support staff the SHA-256 of the support file: one more value
    // SupportFileSHA256= of the notification address, one more line of the e-mail.
    bool notify_checksum = false;

    // Built-in defaults, then the files, then the environment.
    static Settings Load();
    // Sets one value by its key (as in the files); false for an unknown key or a bad value.
    bool Set(const std::string& key, const std::string& value);
    // Reads key=value lines; unknown keys are ignored.
    void ReadFile(const std::string& path);
    void ReadEnvironment();
};

// The settings in force for the whole process. Components, the store and the platform
// services read them when they need them.
TWSUPPORT_API Settings CurrentSettings();
TWSUPPORT_API void SetCurrentSettings(const Settings& settings);

}  // namespace twsupport
