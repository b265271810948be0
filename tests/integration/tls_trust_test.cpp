// One trust for every TLS use: the configuration download and the notification address
// (HTTPS), the FTPS upload and the notification mail all check the certificate and its host
// name, take the tls_ca_file setting, refuse a CA file that cannot be used, and say why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/internet/internet.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "support/test_servers.h"
#include "twsupport/twsupport.h"

namespace twsupport::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// All three transports have to give this exact sentence: the outcome checks compare it with
// EXPECT_EQ, so a prefix or a transport's own wording would fail them. Only the command line
// output is searched for it as a part.
constexpr const char* kUnverified = "the server's certificate could not be verified";

// The PEM text is what tells the two FTPS servers apart. TLS is demanded on both, so an upload
// cannot get through by dropping to clear text.
TransferServerOptions FtpsWith(const std::string& pem) {
    TransferServerOptions o;
    o.tls_cert = pem;
    o.tls_required = true;
    return o;
}

// Each transport has two servers here, one with the CA's regular server certificate and one with a
// certificate from the same CA for another name. The constructor writes the settings that choose
// TLS for upload and mail, and Apply puts them in force for the platform calls. Fetch, Upload and
// Mail then run one transfer each and reduce its result to an Outcome, so that the tests can put
// the transports through the same table of cases.
class TlsTrustTest : public EnvTest {
protected:
    TlsTrustTest()
        : ca(tree.Path("ca")),
          // Signed by the same CA, so only the name is wrong.
          other_host(ca.Certify("other", "DNS:other.example")),
          https(tree.Path("www"), tree.Path("https.log"), ca.server_pem),
          https_other(tree.Path("www"), tree.Path("other.log"), other_host),
          ftps(tree.Path("ftps"), "uploader", "pw", FtpsWith(ca.server_pem)),
          ftps_other(tree.Path("ftps-other"), "uploader", "pw", FtpsWith(other_host)),
          smtps(tree.Path("mail"), SmtpServerOptions{ca.server_pem, true, "", ""}),
          smtps_other(tree.Path("mail-other"), SmtpServerOptions{other_host, true, "", ""}) {
        // The www folder is served by both HTTPS servers and by the plain server of the last test,
        // so a difference between their downloads comes from the connection and not from the
        // content. The 7 is read back there as proof that the file was parsed.
        tree.Write("www/support.cfg", "supportfile.limits.max=7\n");
        // These settings are the baseline for every test of the fixture. A test that changes one
        // has to call Apply again before the next transfer, as the tables below do.
        settings.upload_tls = UploadTls::Required;
        settings.mail_tls = MailTls::Smtps;
        settings.tls_ca_file = ca.ca_file;
        Apply();
        local = tree.Write("support.zip", std::string(4000, 'z'));
    }

    // Each TLS use once: true when it went through, with the reason it gives when not.
    struct Outcome {
        bool ok;
        std::string why;
    };
    // Success is a return value of 0. The report has to agree with it in both directions: a
    // download that went through counts as verified, and a refused one does not.
    Outcome Fetch(const HttpServer& server) {
        std::string text;
        platform::FetchReport report;
        const bool ok = platform::FetchUrlText(server.Url("/support.cfg"), text, report) == 0;
        EXPECT_EQ(report.verified, ok);
        return {ok, report.refusal};
    }
    // The remote name is fixed, so a test can look for up.zip in the server's folder afterwards.
    // The reason comes from the attempt's detail, which has to be empty after a success for the CA
    // file table to hold.
    Outcome Upload(const SecureFtpServer& server) {
        platform::UploadAttempt attempt;
        const bool ok = platform::FtpUploadFile(local, server.HostPort() + "/up.zip", {}, "uploader",
                                                "pw", attempt) == 0;
        return {ok, attempt.detail};
    }
    // SendMail returns true for success, unlike the two calls above, where 0 means success. The
    // message carries no login and no TLS mode; those come from the applied settings, which is why
    // the mail cases vary settings and not this function.
    Outcome Mail(const SmtpServer& server) {
        platform::MailMessage m;
        m.sender_address = "ada@example.com";
        m.server = server.HostPort();
        m.recipient_address = "staff@tarnwell.example";
        m.subject = "s";
        m.body = "b";
        std::string why;
        const bool ok = platform::SendMail(m, why);
        return {ok, why};
    }

    // The order of these members matters, because C++ initialises them as declared: the CA must
    // exist before it can certify the other host, and both certificates must exist before the
    // servers that take them.
    TestCa ca;
    std::string other_host;
    HttpServer https;
    HttpServer https_other;
    SecureFtpServer ftps;
    SecureFtpServer ftps_other;
    SmtpServer smtps;
    SmtpServer smtps_other;
    std::string local;
};

// The other server differs from the right one in nothing but the name in its certificate, so a
// refusal here shows that the name is checked and not just the signature.
TEST_F(TlsTrustTest, ACertificateForAnotherHostIsRefusedByEveryUse) {
    struct Case {
        const char* what;
        // The transfers are stored as functions so that they run inside the loop, under the trace
        // that names the transport, and not while the table is being built.
        std::function<Outcome()> right, other;
    } cases[] = {
        {"https", [&] { return Fetch(https); }, [&] { return Fetch(https_other); }},
        {"ftps", [&] { return Upload(ftps); }, [&] { return Upload(ftps_other); }},
        {"smtps", [&] { return Mail(smtps); }, [&] { return Mail(smtps_other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The right server goes first. Its success shows that the CA file and the transport work,
        // without which the refusal that follows would prove nothing about the name.
        const Outcome right = c.right();
        EXPECT_TRUE(right.ok) << right.why;
        const Outcome other = c.other();
        EXPECT_FALSE(other.ok);
        EXPECT_EQ(other.why, kUnverified);
    }
    // The refusal must come before any data goes out, so the other servers have neither a file nor
    // a message.
    EXPECT_FALSE(std::filesystem::exists(tree.Path("ftps-other/up.zip")));
    EXPECT_TRUE(smtps_other.Messages().empty());
}

// The servers stay the same and have the right name; only the CA file changes from case to case. A
// file that cannot be used must make the transfer fail, not fall back to the system's store, and
// the message must name both the path and the setting.
TEST_F(TlsTrustTest, TheCaFileCountsForEveryUseAndOneThatCannotBeUsedIsNamed) {
    const std::string missing = tree.Path("no-such-ca.pem");
    const std::string garbage = tree.Write("garbage.pem", "not a certificate\n");
    struct Case {
        const char* what;
        std::string ca_file;
        bool ok;
        std::string why;
    } cases[] = {
        {"the test CA", ca.ca_file, true, ""},
        {"none: the system's store does not know the test CA", "", false, kUnverified},
        {"missing", missing, false,
         "the CA file " + missing + " of the tls_ca_file setting is missing or not a file"},
        {"unusable", garbage, false,
         "the CA file " + garbage + " of the tls_ca_file setting cannot be read or holds no usable certificate"},
    };
    // Remembers that a case was passed over. The skip is reported only after the loop, so the
    // other cases still run and can still fail the test under Wine.
    bool unchecked = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (UnderWine() && c.ca_file.empty()) {
            unchecked = true;
            continue;
        }
        settings.tls_ca_file = c.ca_file;
        Apply();
        // The braces build a list of three outcomes, so all three transfers have run, from left to
        // right, before the first one is checked.
        for (const Outcome& o : {Fetch(https), Upload(ftps), Mail(smtps)}) {
            EXPECT_EQ(o.ok, c.ok);
            // Compared in the successful case too, where the reason must be empty.
            EXPECT_EQ(o.why, c.why);
        }
    }
    if (unchecked) GTEST_SKIP() << kWineChecksNoCertificateWithoutCaFile;
}

// Each case is refused for a different cause, and the text must be the one for that cause rather
// than a general failure to send.
TEST_F(TlsTrustTest, TlsRefusalsOfTheMailSayTheirCause) {
    SmtpServer plain(tree.Path("plain"), SmtpServerOptions{});
    struct Case {
        const char* what;
        MailTls mode;
        const SmtpServer* server;
        // Also decides whether a login is set at all: an empty password leaves the user name empty
        // too.
        const char* password;
        std::string why;
    } cases[] = {
        {"no STARTTLS", MailTls::StartTls, &plain, "", "TLS is required and the server does not offer it"},
        {"wrong host", MailTls::Smtps, &smtps_other, "", kUnverified},
        {"login without TLS", MailTls::Off, &plain, "right",
         "a mail login is set (mail_user_name, mail_password) but mail_tls is off, and a "
         "password never goes in the clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings.mail_tls = c.mode;
        // The first two cases run with no login, so the clear-text rule cannot hide their own
        // causes. With "right" the user name becomes "mailer", and the refusal comes from the
        // settings, before the password could be sent.
        settings.mail_user_name = c.password[0] ? "mailer" : "";
        settings.mail_password = c.password;
        Apply();
        const Outcome o = Mail(*c.server);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.why, c.why);
    }
}

// The configuration download names the cause of a refused certificate, and the command line
// says it instead of claiming that there is no configuration at the address.
TEST_F(TlsTrustTest, ARefusedConfigurationDownloadSaysWhy) {
    cSupportConfiguration config;
    config.SetConfigFileURL(https_other.Url("/support.cfg"));
    EXPECT_EQ(config.DownloadSupportCfgInfo(true), gscrSupportCFGFileNotFound);
    EXPECT_EQ(config.DownloadFailure(), kUnverified);
    // The same object is used again on purpose: a download that succeeds has to clear the failure
    // text left by the one before.
    config.SetConfigFileURL(https.Url("/support.cfg"));
    EXPECT_EQ(config.DownloadSupportCfgInfo(true), gscrOK);
    EXPECT_EQ(config.DownloadFailure(), "");
    EXPECT_EQ(config.SupFileMaxSize(), 7);

    // env -i starts the program with an empty environment, so it sees only the variables listed
    // here. They point it at the test's own folders, registry and CA file, and nothing from the
    // developer's account can change the result.
    const std::string env =
        "env -i HOME=" + ShellQuote(tree.Path("home")) + " XDG_CONFIG_HOME=" +
        ShellQuote(tree.Path("xdg")) + " TWSUPPORT_COMMON_APPDATA=" + ShellQuote(settings.common_appdata) +
        " TWSUPPORT_LIBRARY_DIR=" + ShellQuote(settings.library_dir) + " TWSUPPORT_STATE_DIR=" +
        ShellQuote(settings.state_dir) + " TWSUPPORT_REGISTRY=" + ShellQuote(settings.registry) +
        " TWSUPPORT_TLS_CA_FILE=" + ShellQuote(ca.ca_file) + " " + ShellQuote(TWSUPPORT_CLI_PATH);
    std::string out;
    const std::string err = tree.Path("err.txt");
    // Standard error goes to a file that the shell empties at each run, so every check below reads
    // the messages of the latest command only.
    EXPECT_NE(RunCommand(env + " config download --config-url " +
                             ShellQuote(https_other.Url("/support.cfg")) + " 2>" + ShellQuote(err), &out),
              0);
    EXPECT_THAT(ReadFileBytes(err), HasSubstr(kUnverified));
    EXPECT_THAT(ReadFileBytes(err), Not(HasSubstr("could not be found")));

    // Over plain HTTP it is fetched, and said to be so.
    HttpServer plain(tree.Path("www"), tree.Path("plain.log"));
    EXPECT_EQ(RunCommand(env + " config download --config-url " + ShellQuote(plain.Url("/support.cfg")) +
                             " 2>" + ShellQuote(err), &out),
              0);
    EXPECT_THAT(ReadFileBytes(err), HasSubstr("was fetched from " + plain.Url("/support.cfg") +
                                              " without TLS"));
    // The counterpart over HTTPS: the note about missing TLS must not appear when the download was
    // protected.
    EXPECT_EQ(RunCommand(env + " config download --config-url " + ShellQuote(https.Url("/support.cfg")) +
                             " 2>" + ShellQuote(err), &out),
              0);
    EXPECT_THAT(ReadFileBytes(err), Not(HasSubstr("without TLS")));
    EXPECT_EQ(RunCommand(env + " can-upload --customer-id C1 --config-url " +
                             ShellQuote(plain.Url("/support.cfg")) + " 2>" + ShellQuote(err), &out),
              0);
    EXPECT_THAT(ReadFileBytes(err), HasSubstr("twsupport can-upload: note: the support configuration "
                                              "was fetched from " + plain.Url("/support.cfg") +
                                              " without TLS"));
    // Here the refused download stops the command with a failure, and the message gives the
    // address as well as the cause.
    EXPECT_NE(RunCommand(env + " can-upload --customer-id C1 --config-url " +
                             ShellQuote(https_other.Url("/support.cfg")) + " 2>" + ShellQuote(err), &out),
              0);
    EXPECT_THAT(ReadFileBytes(err), HasSubstr("could not be had from " + https_other.Url("/support.cfg") +
                                              ": " + kUnverified));
}

}  // namespace
}  // namespace twsupport::test
