// Where the upload and mail logins may go: a configuration that can have been forged on the
// way never takes them to a host of its choosing. Recording FTP and SMTP servers stand in
// for the attacker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/test_env.h"
#include "support/test_platform.h"
#include "support/test_servers.h"
#include "twsupport/twsupport.h"

namespace twsupport::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kUser = "uploader";
constexpr const char* kPassword = "up s3cret";
constexpr const char* kMailUser = "mailer";
constexpr const char* kMailPassword = "m@il s3cret";

// Writes each error as the reason's number, a space and the description, so one string shows both;
// a failed connection reads "2 Could not connect ...". The other events are left to the base
// class.
class Errors : public SupportFileGeneratorEvents {
public:
    std::vector<std::string> errors;
    void TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) override {
        errors.push_back(std::to_string(Reason) + " " + Description);
    }
};

std::string PortOf(const std::string& host_port) { return host_port.substr(host_port.rfind(':') + 1); }

// Keeps the first word of each logged line, in order and with repeats: "USER uploader" becomes
// "USER". A line without a space is kept whole, because find then returns npos. The refused
// uploads expect an empty vector from here.
std::vector<std::string> CommandVerbs(const std::string& log) {
    std::vector<std::string> verbs;
    std::istringstream in(ReadFileBytes(log));
    for (std::string line; std::getline(in, line);) verbs.push_back(line.substr(0, line.find(' ')));
    return verbs;
}

// The two HTTP servers serve the same www directory, one in the clear and one with the test CA's
// certificate. A configuration written once can therefore be fetched either way, and the URL
// chosen by a test decides how it came.
class LoginBindingTest : public EnvTest {
protected:
    LoginBindingTest()
        : ca(tree.Path("ca")),
          plain(tree.Path("www"), tree.Path("plain.log")),
          secure(tree.Path("www"), tree.Path("secure.log"), ca.server_pem),
          ftp(tree.Path("ftp"), kUser, kPassword, Recording("ftp.commands")),
          smtp(tree.Path("mail"), SmtpServerOptions{ca.server_pem, false, kMailUser, kMailPassword}) {
        // This is the directory that the location line in Configuration() names, so it must exist
        // before the first upload.
        std::filesystem::create_directories(tree.Path("ftp/in"));
        tree.Write("www/notify", "thank you");
        // With the test CA trusted, HTTPS from `secure` and STARTTLS on `smtp` both verify. The
        // mail test clears this setting at its end to get a certificate refusal.
        settings.tls_ca_file = ca.ca_file;
        settings.stall_timeout = 20;
        Apply();
        support_file = tree.Write("support.zip", std::string(3000, 's'));
    }

    // Runs from the constructor's initializer list, before `ftp` exists. That works because it
    // reads only its argument and `tree`, which is not a member of this class and is ready by
    // then.
    TransferServerOptions Recording(const std::string& name) {
        TransferServerOptions o;
        o.command_log = tree.Path(name);
        return o;
    }

    // A configuration served as `name` that sends the upload to `ftp_server` ("host:port")
    // and names the SMTP server under `mail_host`; the notification goes by mail unless
    // `notify` is set.
    std::string Configuration(const std::string& name, const std::string& ftp_server,
                              const std::string& mail_host, bool notify = true) {
        tree.Write("www/" + name,
                   "supportfile.server.ftp=" + ftp_server + "/\n"
                   "supportfile.location.p=in/\n"
                   "SupportFile.Server.Email=" + mail_host + ":" + PortOf(smtp.HostPort()) + "\n" +
                   (notify ? "supportfile.UploadNotify.URL=" + plain.Url("/notify") + "\n" : "") +
                   "supportfile.UploadNotify.EmailAddress=staff@tarnwell.example\n");
        // The path starts with a slash because callers hand it straight to Url().
        return "/" + name;
    }
    std::string FtpAt(const std::string& host) const { return host + ":" + PortOf(ftp.HostPort()); }

    // Builds a new component for each call, so that no configuration or result held in the object
    // carries over from one case to the next. MailError is copied out while the component still
    // lives, and the sink is detached before it goes. Settings must have been applied before the
    // call.
    SupportFileTransmitStatus Transmit(const std::string& config_url) {
        SupportFileGenerator c(HostServices{&ui, &loop});
        c.SetEventSink(&events);
        c.SetConfigFileURL(config_url);
        // The section goes with the supportfile.location.p line that Configuration() writes.
        c.SetConfigFileSection("p");
        c.SupportUserInfo()->SetEmail("ada@example.com");
        const auto status = c.TransmitSupportFile(support_file, "C1", "", "");
        notification_refusal = c.LastTransmission().MailError;
        c.SetEventSink(nullptr);
        return status;
    }

    // Members are initialized in the order they are declared here, not in the order of the
    // initializer list. `ca` has to stay ahead of `secure` and `smtp`, which take its server_pem.
    TestCa ca;
    HttpServer plain;
    HttpServer secure;
    SecureFtpServer ftp;
    SmtpServer smtp;
    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    Errors events;
    std::string support_file;
    // Overwritten by each Transmit(), so it has to be read before the next one.
    std::string notification_refusal;
};

// Each case pairs the way the configuration came with a list of allowed hosts. The notification
// goes by URL throughout, which keeps the mail login out of this test.
TEST_F(LoginBindingTest, TheUploadLoginGoesOnlyWhereTheSettingsOrAVerifiedConfigurationSay) {
    settings.upload_user_name = kUser;
    settings.upload_password = kPassword;
    // The first request goes to the HTTPS server, which sends the client on to the plain one. The
    // configuration itself then arrives in the clear, so the case expects it to count as
    // unverified although the address began with https.
    const std::string redirected =
        secure.Url("/_redirect?to=") + plain.Url(Configuration("plain.cfg", FtpAt("127.0.0.1"), "127.0.0.1"));
    // The configurations are all written while this array is being built, before the loop runs.
    // Each case needs a file name of its own, or a later one would overwrite the text of an
    // earlier one.
    struct Case {
        const char* what;
        std::string config_url;
        const char* allowed;
        bool sent;
        const char* because;  // the end of the description when refused
    } cases[] = {
        {"plain HTTP names the server", plain.Url(Configuration("a.cfg", FtpAt("127.0.0.1"), "localhost")),
         "", false,
         "did not come over verified HTTPS; name the host in the upload_login_hosts setting to allow it)"},
        {"another host is allowed", plain.Url(Configuration("b.cfg", FtpAt("127.0.0.1"), "localhost")),
         "localhost, *.tarnwell.example", false, "the upload_login_hosts setting does not name it)"},
        // The way is bound with the host: a configuration cannot turn SFTP into plain FTP.
        {"allowed for SFTP only", plain.Url(Configuration("c.cfg", FtpAt("127.0.0.1"), "localhost")),
         "sftp://127.0.0.1", false, "the upload_login_hosts setting does not name it)"},
        {"HTTPS that a redirect took to plain HTTP", redirected, "", false,
         "name the host in the upload_login_hosts setting to allow it)"},
        {"verified HTTPS names the server", secure.Url(Configuration("d.cfg", FtpAt("127.0.0.1"), "localhost")),
         "", true, ""},
        {"the settings allow it", plain.Url(Configuration("e.cfg", FtpAt("127.0.0.1"), "localhost")),
         "example.org 127.0.0.1", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty list leaves the decision to the configuration's origin: plain HTTP is refused
        // and verified HTTPS is accepted. Otherwise the host has to be named; the cases separate
        // entries by a comma or a space and use a wildcard and a scheme.
        settings.upload_login_hosts = c.allowed;
        Apply();
        // The log is removed so that the verbs read below belong to this case alone. Removing a
        // file that is not there is no error, so the first round passes too.
        std::filesystem::remove(tree.Path("ftp.commands"));
        events.errors.clear();
        const auto status = Transmit(c.config_url);
        const auto verbs = CommandVerbs(tree.Path("ftp.commands"));
        if (c.sent) {
            EXPECT_EQ(status, sftfOK);
            EXPECT_THAT(verbs, AllOf(Contains("USER"), Contains("PASS"), Contains("STOR")));
        } else {
            EXPECT_EQ(status, sftfUnableToConnect);
            // The server was never contacted.
            EXPECT_THAT(verbs, IsEmpty());
            // Guards the index below. A failed ASSERT leaves the whole test, so the remaining
            // cases would not run.
            ASSERT_THAT(events.errors, SizeIs(1));
            EXPECT_THAT(events.errors[0],
                        AllOf(StartsWith("2 Could not connect to the support server (the upload "
                                         "login is not sent to "),
                              HasSubstr("127.0.0.1"), HasSubstr(c.because)));
        }
    }
    // The accepted cases finished their notification by URL; Contains asks for at least one such
    // request.
    EXPECT_THAT(plain.Requests(), Contains(StartsWith("GET /notify?")));
}

// A mail login refused because of its host fails the whole transmission with sftfUnableToConnect.
// A mail server refused for its certificate yields sftfEmailNotifyFailed instead, after the
// upload.
TEST_F(LoginBindingTest, TheMailLoginGoesOnlyWhereTheSettingsOrAVerifiedConfigurationSay) {
    // The upload is anonymous; the mail server has a valid certificate of its own name, so
    // STARTTLS alone does not stop the login.
    FtpServer anonymous(tree.Path("anon"), "nobody", "x", {}, true);
    settings.mail_tls = MailTls::StartTls;
    settings.mail_user_name = kMailUser;
    settings.mail_password = kMailPassword;
    std::filesystem::create_directories(tree.Path("anon/in"));
    // The default for `notify` is the reverse of Configuration()'s: without a notification address
    // the component has to use mail, and so needs the login.
    const auto anon = [&](const std::string& name, const std::string& mail_host, bool notify = false) {
        return Configuration(name, anonymous.HostPort(), mail_host, notify);
    };
    struct Case {
        const char* what;
        std::string config_url;
        const char* allowed;
        bool mailed;
        const char* because;
    } cases[] = {
        {"plain HTTP names the server", plain.Url(anon("a.cfg", "127.0.0.1")), "", false,
         "the mail login is not sent to 127.0.0.1: the support configuration that names it did "
         "not come over verified HTTPS; name the host in the mail_login_hosts setting to allow it)"},
        // Even when the notification address would make the mail needless.
        {"with a notification address", plain.Url(anon("b.cfg", "127.0.0.1", true)), "", false,
         "mail_login_hosts"},
        {"another host is allowed", plain.Url(anon("c.cfg", "127.0.0.1")), "LOCALHOST.", false,
         "the mail login is not sent to 127.0.0.1: the mail_login_hosts setting does not name it)"},
        // By the name on its certificate, which Schannel never matches against an IP address.
        {"verified HTTPS names the server", secure.Url(anon("d.cfg", "localhost")), "", true, ""},
        {"the settings allow it", plain.Url(anon("e.cfg", "localhost")), "localhost", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings.mail_login_hosts = c.allowed;
        Apply();
        events.errors.clear();
        // Envelopes pile up over the cases, so each one is measured against the count before it:
        // the HTTPS case goes from 0 to 1 and the last from 1 to 2.
        const auto before = smtp.Envelopes().size();
        const auto status = Transmit(c.config_url);
        if (c.mailed) {
            EXPECT_EQ(status, sftfOK);
            ASSERT_THAT(smtp.Envelopes(), SizeIs(before + 1));
            // The envelope's first line shows that the mail came with the login and was not sent
            // anonymously.
            EXPECT_THAT(smtp.Envelopes().back(), StartsWith("AUTH mailer\n"));
        } else {
            EXPECT_EQ(status, sftfUnableToConnect);
            EXPECT_THAT(smtp.Envelopes(), SizeIs(before));
            ASSERT_THAT(events.errors, SizeIs(1));
            EXPECT_THAT(events.errors[0], HasSubstr(c.because));
        }
    }

    // Allowed, but refused by its TLS: the file has arrived, and the cause is told.
    if (UnderWine()) GTEST_SKIP() << kWineChecksNoCertificateWithoutCaFile;
    // The host is now allowed by name, so only TLS can stop the mail. Without the CA file the
    // server's certificate is no longer trusted, which is why the configuration is fetched over
    // plain HTTP here: an HTTPS fetch would need that CA as well.
    settings.mail_login_hosts = "127.0.0.1";
    settings.tls_ca_file = "";
    Apply();
    EXPECT_EQ(Transmit(plain.Url(anon("f.cfg", "127.0.0.1"))), sftfEmailNotifyFailed);
    EXPECT_EQ(notification_refusal, "the server's certificate could not be verified");
}

// Follows one cache file through a verified download, foreign bytes, the restored bytes and a
// plain download, and checks after each step what origin a reader of the cache sees.
TEST_F(LoginBindingTest, ACacheKeepsTheOriginOfItsDownload) {
    const std::string config = Configuration("o.cfg", FtpAt("127.0.0.1"), "127.0.0.1");
    const std::string cache = tree.Path("common/Tarnwell/Support File/TWSupport.cfg");
    // Creates a new object each time, with neither address nor text, so the answer comes from the
    // cache on disk and not from what `fetched` remembers.
    const auto origin_of_cache = [] { return cSupportConfiguration().Origin(); };

    cSupportConfiguration fetched;
    fetched.SetConfigFileURL(secure.Url(config));
    ASSERT_EQ(fetched.DownloadSupportCfgInfo(true), gscrOK);
    EXPECT_EQ(fetched.Origin(), ConfigurationOrigin::Https);
    EXPECT_EQ(origin_of_cache(), ConfigurationOrigin::Https);
    EXPECT_TRUE(cSupportConfiguration().NamesLoginHosts());

    // Other bytes in the cache (another download without TLS, another program) are not vouched for.
    const std::string verified = ReadFileBytes(cache);
    tree.Write("common/Tarnwell/Support File/TWSupport.cfg",
               "supportfile.server.ftp=attacker.example/\r\n");
    // The file is still in its place but its bytes differ from the download, so the Https origin
    // no longer holds.
    EXPECT_EQ(origin_of_cache(), ConfigurationOrigin::Unknown);
    EXPECT_FALSE(cSupportConfiguration().NamesLoginHosts());
    // Putting back the same bytes brings Https back. The origin therefore hangs on the content,
    // not on who wrote the file last.
    tree.Write("common/Tarnwell/Support File/TWSupport.cfg", verified);
    EXPECT_EQ(origin_of_cache(), ConfigurationOrigin::Https);

    // A download without TLS replaces the text; the mark of the verified one vouches for
    // nothing else.
    fetched.SetConfigFileURL(plain.Url(Configuration("p.cfg", FtpAt("localhost"), "127.0.0.1")));
    ASSERT_EQ(fetched.DownloadSupportCfgInfo(true), gscrOK);
    // The object that made the download knows it was Http, while a later reader of the cache
    // learns only Unknown. Neither counts as verified.
    EXPECT_EQ(fetched.Origin(), ConfigurationOrigin::Http);
    EXPECT_EQ(origin_of_cache(), ConfigurationOrigin::Unknown);

    // Text handed over by the program itself has the origin Host and may name login hosts, without
    // any download.
    cSupportConfiguration given;
    given.SetConfigurationText("supportfile.server.ftp=x/\n");
    EXPECT_EQ(given.Origin(), ConfigurationOrigin::Host);
    EXPECT_TRUE(given.NamesLoginHosts());
}

}  // namespace
}  // namespace twsupport::test
