// The settings of the secure transports and the outbox, the outbox record's text, and the
// digest that a resumed upload checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/internet/upload.h"
#include "platform/outbox/outbox.h"
#include "platform/settings_files.h"
#include "support/test_env.h"
#include "twsupport/settings.h"

namespace twsupport {
namespace {

// The rows share one Settings and run in order, so the values checked at the end come from the
// last accepted row of each key: upload_tls takes "try", then " Required ", and keeps that through
// "yes" and the empty value. Blanks around a mode's name and its letter case do not matter.
TEST(TransportSettings, KeysTakeTheirValuesAndRefuseOthers) {
    Settings s;
    EXPECT_EQ(s.upload_tls, UploadTls::Off);
    EXPECT_EQ(s.mail_tls, MailTls::Off);
    EXPECT_FALSE(s.outbox_keep_failed);
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        {"upload_tls", "try", true},       {"upload_tls", " Required ", true},
        {"upload_tls", "yes", false},      {"upload_tls", "", false},
        {"mail_tls", "STARTTLS", true},    {"mail_tls", "smtps", true},
        {"mail_tls", "tls", false},        {"outbox_keep_failed", "on", true},
        {"outbox_keep_failed", "maybe", false}, {"outbox_max_count", "3", true},
        {"outbox_max_count", "0", false},  {"outbox_max_count", "x", false},
        {"outbox_max_bytes", "1048576", true}, {"outbox_max_bytes", "-1", false},
        {"tls_ca_file", "/etc/extra-ca.pem", true}, {"upload_known_hosts", "/k", true},
        {"mail_user_name", "mailer", true}, {"mail_password", "p w", true},
        {"outbox_dir", "/o", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.Set(c.key, c.value), c.accepted) << c.key << "=" << c.value;
    }
    // A refused value leaves the last good one.
    EXPECT_EQ(s.upload_tls, UploadTls::Required);
    EXPECT_EQ(s.mail_tls, MailTls::Smtps);
    EXPECT_TRUE(s.outbox_keep_failed);
    EXPECT_EQ(s.outbox_max_count, 3);
    EXPECT_EQ(s.outbox_max_bytes, 1048576);
    EXPECT_EQ(s.tls_ca_file, "/etc/extra-ca.pem");
    EXPECT_EQ(s.mail_password, "p w");
}

// Numbers are read in 64 bits whatever a long holds: 32 bits on Windows would refuse the
// unsigned spelling of a code and an outbox of 3 GiB.
TEST(TransportSettings, NumbersBeyondThirtyTwoBitsAreRead) {
    Settings s;
    // 4294967295 is 2^32 - 1, whose 32 bits are those of -1 as a signed number.
    ASSERT_TRUE(s.Set("unblock_code", "4294967295"));
    EXPECT_EQ(s.unblock_code, -1);
    ASSERT_TRUE(s.Set("unblock_code", "-2147483648"));
    EXPECT_EQ(s.unblock_code, std::numeric_limits<std::int32_t>::min());
    // 2^32 is the first value past the unsigned spelling. The next one, 2^64 - 1, has its low 32
    // bits all set, so merely cutting it to 32 bits would give -1.
    EXPECT_FALSE(s.Set("unblock_code", "4294967296"));
    EXPECT_FALSE(s.Set("unblock_code", "18446744073709551615"));
    const struct {
        const char* value;
        long long bytes;
    } sizes[] = {{"3221225472", 3221225472LL}, {" 8589934592 ", 8589934592LL},
                 {"9223372036854775807", 9223372036854775807LL}};
    for (const auto& c : sizes) {
        ASSERT_TRUE(s.Set("outbox_max_bytes", c.value)) << c.value;
        EXPECT_EQ(s.outbox_max_bytes, c.bytes);
    }
    // One past the largest, and a 2^64 that a 32-bit reading would wrap to nothing.
    EXPECT_FALSE(s.Set("outbox_max_bytes", "9223372036854775808"));
    EXPECT_FALSE(s.Set("outbox_max_bytes", "18446744073709551616"));
    // The refused values leave the last row's in place, so the largest size must stay last in the
    // table.
    EXPECT_EQ(s.outbox_max_bytes, 9223372036854775807LL);
}

TEST(TransportSettings, TheEnvironmentSetsThem) {
    test::SetVariable("TWSUPPORT_UPLOAD_TLS", "try");
    test::SetVariable("TWSUPPORT_MAIL_TLS", "starttls");
    Settings s;
    s.ReadEnvironment();
    // Unset before the checks: the values are already in s, and the process environment outlives
    // this test.
    test::UnsetVariable("TWSUPPORT_UPLOAD_TLS");
    test::UnsetVariable("TWSUPPORT_MAIL_TLS");
    EXPECT_EQ(s.upload_tls, UploadTls::Try);
    EXPECT_EQ(s.mail_tls, MailTls::StartTls);
}

// The machine's file, then the user's, then the environment, each over the one before
// (the POSIX places).
#ifndef _WIN32
TEST(TransportSettings, LoadReadsTheFilesInOrderThenTheEnvironment) {
    test::TempTree tree;
    const std::string config = tree.Path("config");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate what getenv returned; old is afterwards only compared
    // with null, which tells an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto files = platform::SettingsFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "/etc/twsupport.conf");
    EXPECT_EQ(files[1], config + "/Tarnwell/twsupport.conf");
    // The file has blanks around '=', CR LF line ends and a '#' line. The count of 7 shows that it
    // was read, while its title gives way to the environment's.
    tree.Write("config/Tarnwell/twsupport.conf",
               "outbox_max_count = 7\r\n# app_title=no\r\napp_title=From the file\r\n");
    setenv("TWSUPPORT_APP_TITLE", "From the environment", 1);
    const Settings s = Settings::Load();
    unsetenv("TWSUPPORT_APP_TITLE");
    old ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(s.outbox_max_count, 7);
    EXPECT_EQ(s.app_title, "From the environment");
}
#endif

TEST(OutboxRecord, ValuesWithLineBreaksAndBackslashesComeBackWhole) {
    // The body holds a real CR LF, a backslash followed by the letter n, and a backslash at its
    // very end. Escaping the line breaks alone would make the first two look alike when parsed.
    const platform::outbox::Fields fields = {
        {"body", "line one\r\nline two\\n not a break\\"}, {"empty", ""}, {"eq", "a=b"}};
    const std::string text = platform::outbox::FormatFields(fields);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // One LF for each of the three fields: the body's own breaks must be written as escapes.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(platform::outbox::ParseFields(text), fields);
    // Lines without a key are skipped.
    EXPECT_EQ(platform::outbox::ParseFields("=x\nnothing\nk=v"),
              (platform::outbox::Fields{{"k", "v"}}));
}

TEST(UploadDigest, IsSha256AndGoesOnAfterAReading) {
    platform::Sha256 d;
    EXPECT_EQ(d.Hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    d.Update("a", 1);
    // The copy takes the state after "a" and goes on by itself: were the state shared, d's "bc"
    // would make it the digest of "abcbc".
    platform::Sha256 copy(d);
    d.Update("bc", 2);
    // Hex leaves the running state as it was: after the earlier reading of the empty digest, the
    // result here is still that of "abc", and a second reading is the same.
    EXPECT_EQ(d.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(d.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    copy.Update("bc", 2);
    EXPECT_EQ(copy.Hex(), d.Hex());
}

}  // namespace
}  // namespace twsupport
