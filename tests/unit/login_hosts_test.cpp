// The lists of hosts that the logins may go to.
#include <gtest/gtest.h>

#include "platform/internet/internet.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

// Checks how a location is matched against a list of login hosts, and that the settings keep such
// lists as given. Each row of the first test pairs a list with a location and the answer expected
// from IsListedHost. The second test does not match anything; it covers only the two text fields
// that hold the lists.
TEST(LoginHosts, AListNamesHostsByNameOrDomainAndByTheWay) {
    struct Case {
        // Commas or spaces part the entries. An empty list, or a lone "*", lists no host.
        const char* hosts;
        const char* location;
        bool listed;
    } cases[] = {
        {"upload.tarnwell.example", "upload.tarnwell.example:2121/in/", true},
        {"Upload.Tarnwell.Example.", "UPLOAD.tarnwell.example./in/", true},
        {"a.example, upload.tarnwell.example b.example", "upload.tarnwell.example/in/", true},
        {"*.tarnwell.example", "ftp.eu.tarnwell.example/in/", true},
        {"*.tarnwell.example", "tarnwell.example/in/", false},
        {"*.tarnwell.example", "eviltarnwell.example/in/", false},
        {"*.tarnwell.example", "tarnwell.example.attacker.example/in/", false},
        {"tarnwell.example", "upload.tarnwell.example/in/", false},
        {"upload.tarnwell.example", "attacker.example/upload.tarnwell.example/", false},
        {"", "upload.tarnwell.example/in/", false},
        {"*", "upload.tarnwell.example/in/", false},
        // The way is bound with the host: a bare name is plain FTP (or FTPS), never SFTP,
        // and an SFTP entry never lets the login go by FTP.
        {"upload.tarnwell.example", "sftp://upload.tarnwell.example/in/", false},
        {"sftp://upload.tarnwell.example", "sftp://upload.tarnwell.example:22/in/", true},
        {"SFTP://*.tarnwell.example", "sftp://upload.tarnwell.example/in/", true},
        {"sftp://upload.tarnwell.example", "upload.tarnwell.example/in/", false},
        {"ftp://upload.tarnwell.example", "upload.tarnwell.example/in/", true},
        {"[::1]", "[::1]:2121/in/", true},
        {"127.0.0.1", "mail.example:25", false},
        {"mail.tarnwell.example", "mail.tarnwell.example:587", true},
        {"mail.tarnwell.example", "mail.tarnwell.example", true},
    };
    for (const auto& c : cases) {
        // Port and path take no part in the match: a bare entry covers ":2121/in/", while a listed
        // name found only in the path counts for nothing.
        EXPECT_EQ(platform::IsListedHost(c.hosts, c.location), c.listed)
            << "[" << c.hosts << "] " << c.location;
    }
}

TEST(LoginHosts, TheSettingsTakeTheLists) {
    Settings s;
    EXPECT_TRUE(s.Set("upload_login_hosts", "upload.example, sftp://*.example"));
    // Capitals in the setting's name make no difference.
    EXPECT_TRUE(s.Set("MAIL_LOGIN_HOSTS", "mail.example"));
    EXPECT_EQ(s.upload_login_hosts, "upload.example, sftp://*.example");
    EXPECT_EQ(s.mail_login_hosts, "mail.example");
}

}  // namespace
}  // namespace twsupport
