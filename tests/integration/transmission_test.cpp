// Transmission end to end: the component against real HTTP, FTP and SMTP servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/clock.h"
#include "platform/outbox/outbox.h"
#include "support/mail_reading.h"
#include "support/regex_matchers.h"
#include "support/test_env.h"
#include "support/test_servers.h"
#include "twsupport/twsupport.h"
#include "twsupport/twsupport_c.h"

namespace twsupport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kUser = "uploader";
// The space and the ampersand would break a login that is pasted unescaped into an address or a
// command line.
constexpr const char* kPassword = "pa ss&word";

// Every event as a line, with a handler that can cancel at the warning or the progress.
class Recorder : public SupportFileGeneratorEvents {
public:
    // Kept in the order of arrival and compared as whole lines, so a test notices a missing,
    // repeated or misplaced event.
    std::vector<std::string> events;
    // Both switches are read at each event, so a test can turn them on or off between two
    // transmissions of the same component.
    bool cancel_warning = false;
    bool cancel_progress = false;

    void TransmissionStarted() override { events.push_back("started"); }
    // The cast drops any fraction, so the rounding has to be done before the event. Blocks of 2048
    // bytes would fit the numbers expected below: 2048 of 5000 is 40.96 percent and 4096 is 81.92,
    // which the cast alone would turn into 40 and 81, not 41 and 82.
    void TransmissionProgress(float Progress, bool& Cancel) override {
        events.push_back("progress " + std::to_string(static_cast<int>(Progress)));
        if (cancel_progress) Cancel = true;
    }
    void TransmissionFinished() override { events.push_back("finished"); }
    // The status goes in as its number, so the expected lines contain, for example, "error 5" for
    // a transmission that the user cancelled.
    void TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) override {
        events.push_back("error " + std::to_string(Reason) + " " + Description);
    }
    // Cancel is only ever set to true here. Otherwise it keeps the value the component passed in,
    // which therefore counts as the answer of a host that does nothing.
    void TransmissionWarning(SupportFileWarning Reason, bool& Cancel) override {
        events.push_back("warning " + std::to_string(Reason));
        if (cancel_warning) Cancel = true;
    }
};

// The fixture runs an HTTP, an FTP and an SMTP server on folders of the test tree. A component
// from NewComponent downloads the configuration that WriteConfiguration put under www, uploads to
// the FTP server it names, and then calls the notification address or sends the mail. Tests read
// the outcome from three places: the returned status, the events in the recorder, and what the
// servers received. A component keeps the configuration of its first transmission, so a changed
// file needs a new component or a call of CanUpload.
class TransmissionTest : public EnvTest {
protected:
    TransmissionTest()
        : http(tree.Path("www"), tree.Path("http.log")),
          ftp(tree.Path("ftp"), kUser, kPassword, {"locked"}),
          smtp(tree.Path("mail")) {
        // The configured upload folder has to be there before the first transfer, and Uploaded
        // also needs it, since listing a folder that does not exist throws.
        std::filesystem::create_directories(tree.Path("ftp/incoming/proda"));
        // Gives the notification address a page to answer with. Without an answer the component
        // would turn to the mail.
        tree.Write("www/notify", "thank you");
        settings.upload_user_name = kUser;
        settings.upload_password = kPassword;
        // The configuration comes over plain HTTP: the login goes where the settings say.
        settings.upload_login_hosts = "127.0.0.1";
        Apply();
        // Has to come after the servers are up, because their host and port go into the text.
        WriteConfiguration("");
        // 5000 bytes is far below the warning size of 100000, so a transmission with the plain
        // configuration raises no warning.
        support_file = tree.Write("support.zip", Bytes(5000));
    }

    // The served configuration, with `extra` lines in front (the first line of a key wins).
    void WriteConfiguration(const std::string& extra) {
        // Each call replaces the whole file. Because the first line of a key wins, a test
        // overrides a default by passing its own line, and an empty value such as
        // "supportfile.UploadNotify.URL=" switches that default off.
        tree.Write("www/support/support.cfg",
                   extra +
                   "supportfile.server.ftp=" + ftp.HostPort() + "/\n"
                   "supportfile.location.proda=incoming/proda/\n"
                   "supportfile.locationurl.proda=http://files.example/proda/\n"
                   "supportfile.limits.warning=100000\n"
                   "supportfile.limits.max=5000000\n"
                   "SupportFile.Server.Email=" + smtp.HostPort() + "\n"
                   "supportfile.UploadNotify.URL=" + http.Url("/notify") + "\n"
                   "supportfile.UploadNotify.EmailAddress=staff@tarnwell.example\n"
                   "supportfile.UploadNotify.EmailName=Support Staff\n"
                   "blocked.twquids=BAD1 bad2\n"
                   "blocked.emailaddresses=*@blocked.example [x\n");
    }

    // The values run through 0 to 250 in a scattered order, starting 0, 138, 25, and repeat after
    // 251 bytes. They include NUL, CR and LF, so a transfer that treats the file as text or stops
    // at a NUL changes the result. As 251 does not divide the usual block sizes, swapped blocks
    // show as well.
    static std::string Bytes(std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
        return s;
    }

    // Components made here share the recorder, the user interface and the loop of the fixture, but
    // each has its own download state, cancel flag and last customer ID. The component is given
    // the addresses of fixture members, so it must not outlive the test.
    std::unique_ptr<SupportFileGenerator> NewComponent() {
        auto c = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
        c->SetEventSink(&recorder);
        c->SetConfigFileURL(http.Url("/support/support.cfg"));
        // The configuration spells the product "proda". Finding it through "ProdA" depends on a
        // lookup that ignores case.
        c->SetConfigFileSection("ProdA");
        c->SupportUserInfo()->SetContactName("Ada Lovelace");
        c->SupportUserInfo()->SetEmail("ada@example.com");
        c->SetEmailSupportID("123");
        c->SetEmailSubject("New Support File");
        return c;
    }

    // Names of the files in an FTP folder.
    std::vector<std::string> Uploaded(const std::string& folder = "incoming/proda") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path("ftp/" + folder))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    // Only the start of the request line is compared. "/notify" therefore finds
    // "/notify?TWQUID=..." but not "/_404/notify". The results keep the order of the server's log.
    std::vector<std::string> RequestsFor(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& r : http.Requests()) {
            if (r.rfind("GET " + prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }

    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    Recorder recorder;
    HttpServer http;
    FtpServer ftp;
    SmtpServer smtp;
    std::string support_file;
};

// The customer ID is used in two forms: reduced to letters and digits in the file name, and
// unchanged but percent-encoded in the notification.
TEST_F(TransmissionTest, UploadsUnderANewNameAndCallsTheNotificationAddress) {
    auto c = NewComponent();
    c->SupportUserInfo()->SetEmail("ada+x&y z@example.com");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12 &x/", "licence", "Pro 4.5"), sftfOK);

    EXPECT_THAT(recorder.events,
                ElementsAre("started", "progress 41", "progress 82", "progress 100", "finished"));
    // "AB-12 &x/" loses its hyphen, space, ampersand and slash, "Pro 4.5" loses its space and dot,
    // and an underscore joins the two. The date and time belong to the remote name only.
    EXPECT_EQ(c->Filename(), "AB12x_Pro45");
    EXPECT_EQ(c->SentFile(), support_file);
    const auto names = Uploaded();
    ASSERT_THAT(names, SizeIs(1));
    EXPECT_THAT(names[0], MatchesRegex("AB12x_Pro45_20[0-9]{6}_[0-9]{6}\\.zip"));
    EXPECT_EQ(ReadFileBytes(tree.Path("ftp/incoming/proda/" + names[0])), Bytes(5000));

    // The whole request line is compared, so the order of the parameters counts too. The support
    // ID 123 gains its brackets here and goes out as %5B123%5D.
    EXPECT_THAT(RequestsFor("/notify"),
                ElementsAre("GET /notify?TWQUID=AB-12%20%26x%2F&EmailAddress=ada%2Bx%26y%20z%40example.com"
                            "&SupportID=%5B123%5D&SupportFileLocation=http%3A%2F%2Ffiles.example%2Fproda%2F" +
                            names[0] + " HTTP/1.1"));
    // An address that answered is enough; the mail is only the fallback.
    EXPECT_THAT(smtp.Messages(), IsEmpty());
}

// A name that another upload holds is never used again: on the server (a file of that
// name) or on this machine (an upload of that second). The upload takes the next suffix,
// and the notification names the file that was really uploaded.
TEST_F(TransmissionTest, TwoUploadsNeverShareARemoteName) {
    // For the seconds to come: the server holds the plain names, this machine had "-2".
    const std::time_t now = std::time(nullptr);
    std::set<std::string> foreign;
    // The name depends on the second in which the upload starts, which the test cannot choose. It
    // therefore occupies 22 seconds, from one before now to twenty after, and both uploads have to
    // start within that span.
    for (int s = -1; s <= 20; ++s) {
        const std::time_t t = now + s;
        // The stamp must be made from the same local time that the component uses, or the prepared
        // names would not collide with its own.
        const std::tm local = platform::ToLocalTime(t).fields;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        // The double underscore is expected: one ends the stem when there is no product data, the
        // other stands before the date.
        const std::string name = std::string("C1__") + stamp;
        tree.Write("ftp/incoming/proda/" + name + ".zip", "another upload");
        foreign.insert(name + ".zip");
        // With the plain name on the server and "-2" claimed on this machine, the first free
        // suffix is "-3". An assertion, because without the claim an upload could rightly take
        // "-2" and the test would mislead.
        ASSERT_TRUE(platform::outbox::ClaimUploadName(name + "-2"));
    }
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    // A second component shows that claimed names are remembered outside the single object. If
    // both uploads fall in the same second, the first takes "-3" and the second "-4"; otherwise
    // both may end in "-3" with different times.
    EXPECT_EQ(NewComponent()->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);

    std::vector<std::string> ours;
    for (const auto& name : Uploaded()) {
        const std::string bytes = ReadFileBytes(tree.Path("ftp/incoming/proda/" + name));
        if (foreign.count(name)) {
            // The files that were there first must keep their content, as an upload that overwrote
            // one would still report success.
            EXPECT_EQ(bytes, "another upload") << name;
        } else {
            EXPECT_EQ(bytes, Bytes(5000)) << name;
            EXPECT_THAT(name, MatchesRegex("C1__20[0-9]{6}_[0-9]{6}-[34]\\.zip"));
            ours.push_back(name);
        }
    }
    ASSERT_THAT(ours, SizeIs(2));
    const auto notified = RequestsFor("/notify");
    ASSERT_THAT(notified, SizeIs(2));
    for (const auto& name : ours) {
        // Exactly one notification for each file: two requests naming the same file would pass the
        // count above but fail here.
        EXPECT_EQ(std::count_if(notified.begin(), notified.end(),
                                [&](const std::string& r) {
                                    return r.find("proda%2F" + name + " HTTP") != std::string::npos;
                                }),
                  1)
            << name;
    }
    // A name comes free again when its upload left nothing behind.
    ASSERT_TRUE(platform::outbox::ClaimUploadName("C1__x"));
    // The second claim must fail while the first still holds. Only then does the success after the
    // release mean anything.
    ASSERT_FALSE(platform::outbox::ClaimUploadName("C1__x"));
    platform::outbox::ReleaseUploadName("C1__x");
    EXPECT_TRUE(platform::outbox::ClaimUploadName("C1__x"));
}

// An ID that already has brackets must not get a second pair, and an empty one must not turn into
// "[]".
TEST_F(TransmissionTest, ASupportIdInBracketsAndAnEmptyOneGoUnchanged) {
    for (const char* id : {"[123]", ""}) {
        auto c = NewComponent();
        c->SetEmailSupportID(id);
        EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", "x"), sftfOK);
    }
    const auto requests = RequestsFor("/notify");
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_THAT(requests[0], HasSubstr("&SupportID=%5B123%5D&"));
    EXPECT_THAT(requests[1], HasSubstr("&SupportID=&"));
}

TEST_F(TransmissionTest, TheStemKeepsItsUnderscoreWithoutProductData) {
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfOK);
    // The stem is the ID, an underscore and the product data, so empty product data leaves
    // "AB12_". The underscore before the date then makes two in a row in the remote name.
    EXPECT_EQ(c->Filename(), "AB12_");
    EXPECT_THAT(Uploaded().at(0), MatchesRegex("AB12__20[0-9]{6}_[0-9]{6}\\.zip"));
}

TEST_F(TransmissionTest, AWarningCanStopTheUploadBeforeAnythingIsSent) {
    // One byte less than the file's 5000, the smallest difference that has to raise the warning.
    WriteConfiguration("supportfile.limits.warning=4999\n");
    auto c = NewComponent();
    recorder.cancel_warning = true;
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfUserCancelled);
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "warning -2147221503",
                            "error 5 The transmission was cancelled by the user"));
    EXPECT_THAT(Uploaded(), IsEmpty());

    // The warning's cancel is its own: the next transmission warns and goes on.
    recorder.events.clear();
    recorder.cancel_warning = false;
    // The same component still uses the configuration it downloaded first, so it warns again, and
    // this time nobody cancels.
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    EXPECT_THAT(recorder.events, ElementsAre("started", "warning -2147221503", "progress 41",
                                             "progress 82", "progress 100", "finished"));

    // A file of exactly the warning size is not above it.
    WriteConfiguration("supportfile.limits.warning=5000\n");
    // A new component is needed for the changed limit, because the old one would not download the
    // configuration again.
    auto at_limit = NewComponent();
    recorder.events.clear();
    EXPECT_EQ(at_limit->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    EXPECT_THAT(recorder.events, ElementsAre("started", "progress 41", "progress 82",
                                             "progress 100", "finished"));
}

TEST_F(TransmissionTest, ACancelAtTheFirstProgressLeavesNoRemoteFileAndTheFlagSet) {
    auto c = NewComponent();
    // The first progress event comes when part of the file has already been sent, so the cancel
    // has to remove the partial remote file and not merely stop.
    recorder.cancel_progress = true;
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfUserCancelled);
    EXPECT_THAT(recorder.events, ElementsAre("started", "progress 41",
                                             "error 5 The transmission was cancelled by the user"));
    EXPECT_THAT(Uploaded(), IsEmpty());

    // The flag stays set: the next upload stops after its first block too, until Cleanup.
    recorder.events.clear();
    recorder.cancel_progress = false;
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfUserCancelled);
    EXPECT_THAT(recorder.events, ElementsAre("started", "progress 41",
                                             "error 5 The transmission was cancelled by the user"));
    c->Cleanup();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    // A single file after three attempts: the two cancelled ones left nothing on the server.
    EXPECT_THAT(Uploaded(), SizeIs(1));
}

// Either failure ends the transmission after "started" with one error event and no "finished", and
// nobody is notified of a file that never arrived.
TEST_F(TransmissionTest, UploadFailuresEndWithTheirErrorEvents) {
    WriteConfiguration("supportfile.location.locked=locked/\nsupportfile.location.nowhere=nowhere\n"
                       "supportfile.locationurl.nowhere=x\n");
    struct Case {
        const char* product;
        // A wrong password fails at the login. The locked folder needs the right one, so that the
        // refusal comes from writing the file and not from connecting.
        const char* password;
        SupportFileTransmitStatus status;
        std::string description;  // a regular expression
    } cases[] = {
        // The server's refusal is told in its own words.
        {"ProdA", "wrong", sftfUnableToConnect,
         "Could not connect to the support server \\(the server replied \"530 .+\"\\)"},
        {"locked", kPassword, sftfUnableToWriteFile,
         "Could not write information to the remote file \\(127\\.0\\.0\\.1:[0-9]+/locked/"
         "C1__20[0-9]{6}_[0-9]{6}\\.zip\\): the server replied \"550 .+\""},
    };
    for (const auto& k : cases) {
        settings.upload_password = k.password;
        Apply();
        recorder.events.clear();
        // The product section and the login differ from case to case, and a new component keeps
        // the downloaded configuration and any failure state of the last case out of the next.
        auto c = NewComponent();
        c->SetConfigFileSection(k.product);
        EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), k.status) << k.product;
        ASSERT_THAT(recorder.events, SizeIs(2)) << k.product;
        EXPECT_EQ(recorder.events[0], "started");
        EXPECT_THAT(recorder.events[1],
                    MatchesRegex("error " + std::to_string(k.status) + " " + k.description));
        // In the locked case the login was made with this password, so a message that quoted the
        // login or a full upload address would show it here.
        EXPECT_THAT(recorder.events[1], Not(HasSubstr(kPassword)));
    }
    EXPECT_THAT(Uploaded("locked"), IsEmpty());
    EXPECT_THAT(smtp.Messages(), IsEmpty());
}

TEST_F(TransmissionTest, NoUploadLocationGivesNoProductRefBeforeAnyConnection) {
    // Written directly, without WriteConfiguration, so that the defaults for the server, the
    // limits and the notification are gone too.
    tree.Write("www/support/support.cfg", "supportfile.location.proda=nopath\n");
    auto c = NewComponent();
    EXPECT_EQ(c->UploadLocation(), "");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfNoProductRef);
    // The location is the server followed by the product's path. With no server line only the path
    // is left, and it is known only after the download, which is why it was empty before.
    EXPECT_EQ(c->UploadLocation(), "nopath");
    // The warning size is 0 here, so the warning comes first.
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "warning -2147221503",
                            "error 11 This product does not have suitable Upload "
                            "information on the support server!"));
}

TEST_F(TransmissionTest, ANotificationAddressAnsweringNotFoundFallsBackToTheMail) {
    WriteConfiguration("supportfile.UploadNotify.URL=" + http.Url("/_404/notify") + "\n");
    auto c = NewComponent();
    // One text for several rules: a leading dot, which SMTP treats specially at the start of a
    // line, characters that HTML reserves, a CRLF that becomes <br>, a UTF-8 letter that becomes
    // &#233;, and a lone LF that becomes a plain line end without <br>.
    c->SetEmailBody(".Tom & Jerry <b>\"x\"\r\nline two \xC3\xA9\nlone LF");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", "p"), sftfOK);
    EXPECT_THAT(recorder.events.back(), "finished");
    // The address is tried once and not repeated before the mail goes.
    EXPECT_THAT(RequestsFor("/_404/notify"), SizeIs(1));

    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_EQ(smtp.Envelopes()[0], "MAIL FROM:<ada@example.com>\nRCPT TO:<staff@tarnwell.example>\n");
    const std::string mail = smtp.Messages()[0];
    // Cuts the four characters of ".zip", because the link shows the name without the extension
    // while its target keeps it.
    const std::string name = Uploaded().at(0).substr(0, Uploaded().at(0).size() - 4);
    EXPECT_THAT(mail, HasSubstr("From: \"Ada Lovelace\" <ada@example.com>\r\n"));
    EXPECT_THAT(mail, HasSubstr("To: \"Support Staff\" <staff@tarnwell.example>\r\n"));
    EXPECT_THAT(mail, HasSubstr("Subject: [123] New Support File\r\n"));
    EXPECT_THAT(mail, HasSubstr("Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                                "Content-Transfer-Encoding: 7bit;\r\n\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\n\r\n<html><body>\r\n"
                                ".Tom &amp; Jerry &lt;b&gt;&quot;x&quot;<br>line two &#233;\r\n"
                                "lone LF<br><br>\r\n"
                                "<a href=\"http://files.example/proda/" + name + ".zip\">" + name +
                                "</a>\r\n</body></html>\r\n"));
}

// The host hears what the status does not say: a notification address whose certificate was
// refused (the mail then goes, with or without TLS), and an upload that went without TLS.
TEST_F(TransmissionTest, TheReportTellsHowTheFileWentAndHowTheStaffWereTold) {
    TestCa ca(tree.Path("ca"));
    TestCa stranger(tree.Path("stranger"));
    // A certificate that no trusted CA signed: the system's store and tls_ca_file know only `ca`.
    HttpServer https(tree.Path("www"), tree.Path("https.log"), stranger.server_pem);
    // With false in the second field the server is used with STARTTLS. Its certificate comes from
    // the CA that tls_ca_file names, so the mail can succeed where the notification address is
    // refused.
    SmtpServer tls_mail(tree.Path("tls-mail"), SmtpServerOptions{ca.server_pem, false, "", ""});
    const std::string bad_certificate = "the server's certificate could not be verified";
    struct Case {
        const char* what;
        std::string notify;
        MailTls mail_tls;
        // A pointer, because one case sends to the TLS server and the others share the fixture's
        // plain one.
        const SmtpServer* mail;
        UploadTls upload_tls;
        std::string error;
        bool by_mail;
        bool mail_with_tls;
        bool without_tls;
    } cases[] = {
        {"address called", http.Url("/notify"), MailTls::Off, &smtp, UploadTls::Off, "", false, false, false},
        {"refused certificate, plain mail", https.Url("/notify"), MailTls::Off, &smtp, UploadTls::Off,
         bad_certificate, true, false, false},
        {"refused certificate, mail with TLS", https.Url("/notify"), MailTls::StartTls, &tls_mail,
         UploadTls::Off, bad_certificate, true, true, false},
        {"page not found", http.Url("/_404/notify"), MailTls::Off, &smtp, UploadTls::Off,
         "the address gave no usable answer", true, false, false},
        // The upload server refuses AUTH TLS: "try" sends in clear text, and says so.
        {"upload without TLS", http.Url("/notify"), MailTls::Off, &smtp, UploadTls::Try, "", false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every setting that a case depends on is assigned anew, so no case inherits the TLS mode
        // of the one before.
        settings.mail_tls = c.mail_tls;
        settings.upload_tls = c.upload_tls;
        settings.tls_ca_file = ca.ca_file;
        Apply();
        // Both lines stand in front of the defaults and so win over them.
        WriteConfiguration("supportfile.UploadNotify.URL=" + c.notify + "\n"
                           "SupportFile.Server.Email=" + c.mail->HostPort() + "\n");
        // The plain mail server is used by several cases, so only the increase tells whether this
        // one sent a mail.
        const std::size_t mails = c.mail->Messages().size();
        recorder.events.clear();
        auto component = NewComponent();
        // The status is OK in each case, whichever way the staff were told; only the report read
        // below makes the difference.
        EXPECT_EQ(component->TransmitSupportFile(support_file, "C1", "", "p"), sftfOK);
        EXPECT_EQ(recorder.events.back(), "finished");
        const TransmissionReport report = component->LastTransmission();
        EXPECT_EQ(report.NotifyAddressError, c.error);
        EXPECT_EQ(report.ToldByMail, c.by_mail);
        EXPECT_EQ(report.MailWithTls, c.mail_with_tls);
        EXPECT_EQ(report.UploadWithoutTls, c.without_tls);
        EXPECT_EQ(c.mail->Messages().size(), mails + (c.by_mail ? 1 : 0));
    }
    // The certificate was refused before any request could be made.
    EXPECT_THAT(https.Requests(), IsEmpty());

    // A host of the C interface reads the same.
    settings.mail_tls = MailTls::Off;
    // Combines two findings in one transmission: the FTP server offers no TLS, and the
    // notification address has a certificate from the unknown CA. The mail then goes through the
    // fixture's plain server.
    settings.upload_tls = UploadTls::Try;
    Apply();
    WriteConfiguration("supportfile.UploadNotify.URL=" + https.Url("/notify") + "\n");
    twsupport_generator* g = twsupport_generator_create(nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(twsupport_generator_set_config_file_url(g, http.Url("/support/support.cfg").c_str()), 0);
    EXPECT_EQ(twsupport_generator_set_config_file_section(g, "ProdA"), 0);
    twsupport_user_info* user = twsupport_generator_get_support_user_info(g);
    EXPECT_EQ(twsupport_user_info_set_email(user, "ada@example.com"), 0);
    // The handle is released before the transmission. The address set through it must stay with
    // the generator, since a transmission without one is refused.
    twsupport_user_info_destroy(user);
    // Starts at a value that is not the expected status, so a call that never fills it in fails
    // the check.
    int status = -1;
    // Two results are kept apart: the return value says whether the call itself worked, and status
    // says how the transmission ended.
    EXPECT_EQ(twsupport_generator_transmit_support_file(g, support_file.c_str(), "C1", "", "p",
                                                        TWSUPPORT_TRUE, &status),
              0);
    EXPECT_EQ(status, sftfOK);
    EXPECT_EQ(twsupport_generator_get_upload_without_tls(g), TWSUPPORT_TRUE);
    char* error = twsupport_generator_get_notify_address_error(g);
    EXPECT_STREQ(error, bad_certificate.c_str());
    // Strings returned by the C interface belong to the caller, who gives them back through
    // twsupport_free.
    twsupport_free(error);
    EXPECT_EQ(twsupport_generator_get_told_by_mail(g), TWSUPPORT_TRUE);
    EXPECT_EQ(twsupport_generator_get_mail_with_tls(g), TWSUPPORT_FALSE);
    char* mail_error = twsupport_generator_get_mail_error(g);
    EXPECT_STREQ(mail_error, "");  // it went
    twsupport_free(mail_error);
    twsupport_generator_destroy(g);
}

// What coreutils says of a file, to check our SHA-256 against another implementation.
std::string Sha256Sum(const std::string& path) {
    std::string out;
    // An empty string stands for a failed command. The caller asserts a length of 64, so a missing
    // tool fails there instead of making an empty search text that matches anything.
    if (test::RunCommand("sha256sum " + test::ShellQuote(path), &out) != 0) return "";
    // The tool prints the digest, then blanks and the file name; everything before the first blank
    // is the digest.
    return out.substr(0, out.find(' '));
}

TEST_F(TransmissionTest, WithNotifyChecksumTheStaffGetTheSha256ByAddressAndByMail) {
    settings.notify_checksum = true;
    Apply();
    // Taken from the local file, whose bytes are also what gets uploaded, so the staff can compare
    // the sum with the file they received.
    const std::string sum = Sha256Sum(support_file);
    ASSERT_EQ(sum.size(), 64u);
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", "p"), sftfOK);
    ASSERT_THAT(RequestsFor("/notify"), SizeIs(1));
    EXPECT_THAT(RequestsFor("/notify")[0], HasSubstr(".zip&SupportFileSHA256=" + sum + " HTTP/1.1"));

    // The empty address comes first in the file and so overrides the default, which sends the
    // second notification by mail.
    WriteConfiguration("supportfile.UploadNotify.URL=\n");
    EXPECT_EQ(NewComponent()->TransmitSupportFile(support_file, "C1", "", "p"), sftfOK);
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("</a>\r\n<br>SHA-256: " + sum + "\r\n</body></html>\r\n"));
}

TEST_F(TransmissionTest, WithoutANotificationAddressTheMailGoesDirectly) {
    WriteConfiguration("supportfile.UploadNotify.URL=\n");
    auto c = NewComponent();
    // Blanks only is not the same as empty: the blanks are trimmed away but the brackets still
    // come, giving "[]". The really empty ID below gets no brackets, and only the space before the
    // subject remains.
    c->SetEmailSupportID("   ");
    c->SetEmailSubject("Crash on start");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    EXPECT_THAT(RequestsFor("/notify"), IsEmpty());
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("Subject: [] Crash on start\r\n"));

    c->SetEmailSupportID("");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    ASSERT_THAT(smtp.Messages(), SizeIs(2));
    EXPECT_THAT(smtp.Messages()[1], HasSubstr("Subject:  Crash on start\r\n"));  // a leading space
}

TEST_F(TransmissionTest, ALongMessageStaysWithinTheMailLineLimit) {
    WriteConfiguration("supportfile.UploadNotify.URL=\n");
    auto c = NewComponent();
    // The repeated phrase has 14 bytes, so the loop ends after 358 rounds with 5012 bytes and no
    // line break. The 2000 letters after it have no blank at which a line could be folded.
    std::string body;
    while (body.size() < 5000) body += "word\xC3\xA9 & more ";
    body += std::string(2000, 'x');
    c->SetEmailBody(body);
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    const std::string mail = smtp.Messages()[0];
    std::size_t begin = 0;
    // Measures each line without its CRLF against the 998 characters that the mail standards
    // allow. The assertion also demands that the last line is ended properly, and without it a
    // missing CRLF would send the loop astray.
    while (begin < mail.size()) {
        const std::size_t end = mail.find("\r\n", begin);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - begin, 998u);
        begin = end + 2;
    }
    // Searched in the undecoded text. Quoted-printable leaves these characters as they are, and
    // the phrase occurs often enough that a soft line break cannot cut every copy.
    EXPECT_THAT(mail, HasSubstr("word&#233; &amp; more"));
    // The word too long for one line arrives whole: the body went quoted-printable.
    EXPECT_THAT(mail, HasSubstr("\r\nContent-Transfer-Encoding: quoted-printable\r\n"));
    const auto decoded = mail_reading::DecodeQuotedPrintable(mail_reading::Split(mail).body);
    ASSERT_TRUE(decoded);
    // The line end before and the <br> after show that the word stands alone on its line and has
    // lost nothing.
    EXPECT_THAT(*decoded, HasSubstr("\r\n" + std::string(2000, 'x') + "<br>"));
}

TEST_F(TransmissionTest, ARefusedMailStillFinishesButReportsTheFailedNotification) {
    SmtpServer refusing(tree.Path("refused"), true);
    WriteConfiguration("supportfile.UploadNotify.URL=\nSupportFile.Server.Email=" +
                       refusing.HostPort() + "\n");
    auto c = NewComponent();
    // The upload itself worked, so the events end with "finished" and the file stays on the
    // server. Only the status tells that the staff were not informed.
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfEmailNotifyFailed);
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "progress 41", "progress 82", "progress 100", "finished"));
    EXPECT_THAT(Uploaded(), SizeIs(1));
}

TEST_F(TransmissionTest, TheChecksComeInOrderUnderBothErrorConventions) {
    struct Case {
        const char* name;
        // Receives the component, the file path and the customer ID by reference, so a case can
        // spoil whichever one its check looks at and leave the rest valid.
        std::function<void(SupportFileGenerator&, std::string&, std::string&)> setup;
        SupportFileTransmitStatus status;
        std::int32_t number;
        const char* description;
    } cases[] = {
        {"missing file", [&](auto&, auto& file, auto&) { file = tree.Path("missing.zip"); },
         sftfSourceFileNotFound, sfeFileDoesNotExist, "The specified support file does not exist!"},
        {"folder", [&](auto&, auto& file, auto&) { file = tree.Path("www"); },
         sftfSourceFileNotFound, sfeFileDoesNotExist, "The specified support file does not exist!"},
        {"hidden file", [&](auto&, auto& file, auto&) { file = tree.Write(".hidden.zip", "x"); },
         sftfSourceFileNotFound, sfeFileDoesNotExist, "The specified support file does not exist!"},
        {"no customer", [](auto&, auto&, auto& id) { id = ""; }, sftfNoCustomerID,
         sfeNoCustomerID, "No CustomerID was specified"},
        {"no e-mail", [](auto& c, auto&, auto&) { c.SupportUserInfo()->SetEmail(""); },
         sftfNoEmailAddress, sfeNoemail, "No email address was specified!"},
        {"no product", [](auto& c, auto&, auto&) { c.SetConfigFileSection(""); }, sftfNoProductRef,
         sfeNoProductRef, "No ProductRef specified.  Can not find an upload location without one."},
    };
    // The same table runs for both conventions, which have to find the same fault: as a returned
    // status, or as an exception with its own number and the same cause.
    for (bool raise : {false, true}) {
        for (const auto& k : cases) {
            auto c = NewComponent();
            c->SetRaiseErrors(raise);
            std::string file = support_file;
            std::string id = "C1";
            // Every later check would fail as well: the first one decides.
            if (k.status == sftfSourceFileNotFound) c->SetConfigFileSection("");
            k.setup(*c, file, id);
            if (!raise) {
                EXPECT_EQ(c->TransmitSupportFile(file, id, "", ""), k.status) << k.name;
            } else {
                try {
                    c->TransmitSupportFile(file, id, "", "");
                    // Without this line a call that returned normally in the raising mode would
                    // pass unnoticed.
                    ADD_FAILURE() << k.name << ": nothing raised";
                } catch (const SupportFileException& e) {
                    EXPECT_EQ(e.Number(), k.number) << k.name;
                    EXPECT_EQ(e.Source(), "SupportFileGenerator.TransmitSupportFile");
                    EXPECT_EQ(e.Description(), k.description);
                }
            }
            // Shows where the values are stored: after the file check and before the others. A
            // missing file leaves both empty, while a missing e-mail address or product still
            // records the file and the ID.
            EXPECT_EQ(c->SentFile(), k.status == sftfSourceFileNotFound ? "" : file) << k.name;
            EXPECT_EQ(c->LastCustomerID(), k.status == sftfSourceFileNotFound ? "" : id);
        }
    }
    // These checks come before the first event and before the download, so twelve failed calls
    // leave no trace in the recorder or in the server's log.
    EXPECT_THAT(recorder.events, IsEmpty());
    EXPECT_THAT(RequestsFor("/support"), IsEmpty());
}

TEST_F(TransmissionTest, AConfigurationThatCannotBeHadEndsWithoutEvents) {
    auto c = NewComponent();
    // Raising is switched on to show that this failure is still returned as a status and does not
    // throw.
    c->SetRaiseErrors(true);
    c->SetConfigFileURL(http.Url("/_404/support.cfg"));
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfSupportCFGFileNotFound);
    // Nothing listens at this port, so here the connection fails, while the address above was
    // answered with an error page. Both count as a configuration that was not found.
    c->SetConfigFileURL("127.0.0.1:" + std::to_string(ClosedPort()) + "/support.cfg");
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfSupportCFGFileNotFound);
    EXPECT_EQ(c->Filename(), "");
    EXPECT_THAT(recorder.events, IsEmpty());
}

TEST_F(TransmissionTest, InTheBackgroundTheEventsFollowFromTheTimer) {
    auto c = NewComponent();
    // The false asks for a run in the background. OK then means only that the checks and the
    // download went well; the upload waits for the loop.
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", "", false), sftfOK);
    EXPECT_THAT(recorder.events, IsEmpty());
    EXPECT_THAT(RequestsFor("/support/support.cfg"), SizeIs(1));  // downloaded before returning
    // A second start before the timer fires replaces the values: one run, with the last.
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C2", "", "later", false), sftfOK);
    // Runs the timer that the component left with the loop; until then no event can arrive.
    loop.RunUntilIdle();
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "progress 41", "progress 82", "progress 100", "finished"));
    EXPECT_THAT(Uploaded().at(0), MatchesRegex("C2_later_.*"));
}

TEST_F(TransmissionTest, OnlyTheFirstTransmissionDownloadsButEveryUploadCheckDoes) {
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    EXPECT_EQ(c->TransmitSupportFile(support_file, "C1", "", ""), sftfOK);
    EXPECT_THAT(RequestsFor("/support/support.cfg"), SizeIs(1));
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);
    // One download for the two transmissions and one for each of the two checks makes three.
    EXPECT_THAT(RequestsFor("/support/support.cfg"), SizeIs(3));
    EXPECT_EQ(c->WarningSize(), 100000);
    EXPECT_EQ(c->MaximumSize(), 5000000);
    EXPECT_EQ(c->UploadLocation(), ftp.HostPort() + "/incoming/proda/");
}

TEST_F(TransmissionTest, CanUploadTestsTheLastIdThenTheAddress) {
    auto c = NewComponent();
    const std::string missing = tree.Path("not-there.zip");
    // The file does not exist and the answer is still OK: this check asks about the ID and the
    // address, not about the file, though it does record the path.
    EXPECT_EQ(c->CanUpload(missing), sftfOK);  // the empty ID, no empty entry in the list
    EXPECT_EQ(c->SentFile(), missing);

    // The ID is on the list and the transmission goes through all the same, as the list is
    // consulted by CanUpload. The call also stores the ID for the checks below, where " bad1 "
    // matches "BAD1" despite the blanks and the case.
    EXPECT_EQ(c->TransmitSupportFile(support_file, " bad1 ", "", ""), sftfOK);
    EXPECT_EQ(c->CanUpload(support_file), sftfUIDBlocked);
    // Matches the pattern "*@blocked.example" without regard to case. The other entry, "[x", has
    // an unclosed bracket and must not upset the check.
    c->SupportUserInfo()->SetEmail("Someone@Blocked.example");
    EXPECT_EQ(c->CanUpload(support_file), sftfUIDBlocked);  // the ID comes first
    c->SetLastCustomerID("good");
    EXPECT_EQ(c->CanUpload(support_file), sftfEmailAddressBlocked);
    c->SupportUserInfo()->SetEmail("someone@example.com");
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);

    // A configuration that arrives empty is treated like one that is missing, so it cannot pass as
    // a list that blocks nobody.
    c->SetConfigFileURL(http.Url("/_empty/support.cfg"));
    EXPECT_EQ(c->CanUpload(support_file), sftfSupportCFGFileNotFound);
    EXPECT_THAT(recorder.events, testing::Each(Not(HasSubstr("error"))));
}

TEST_F(TransmissionTest, TheInHouseIdsPassWithTheUnblockCodeInTheRegistry) {
    WriteConfiguration("blocked.twquids=tarnwell abc\n");
    settings.inhouse_id = "abc";
    auto c = NewComponent();
    // Blanks and capitals show that the in-house comparison is as lenient as the one for the block
    // list.
    c->SetLastCustomerID("  TarnWell ");
    EXPECT_EQ(c->CanUpload(support_file), sftfUIDBlocked);  // no unblock code set
    // Zero must not count as a code: otherwise it could agree with a registry value that is not
    // there and lift the block.
    settings.unblock_code = 0;
    Apply();
    EXPECT_EQ(c->CanUpload(support_file), sftfUIDBlocked);  // and none stored

    settings.unblock_code = 424242;
    Apply();
    const std::int32_t code = 424242;
    std::vector<std::uint8_t> bytes(4);
    // A registry DWORD is stored with its lowest byte first, so 424242, or 0x00067932, becomes 32
    // 79 06 00.
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE_VALUE, "SOFTWARE\\Tarnwell\\Licenses",
                              "SupportBlockKey", RegValueType::DWord, bytes));
    // The setting and the registry now hold the same number, and the ID that was refused twice
    // above passes though it is still on the list.
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);
    c->SetLastCustomerID("ABC");
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);
    c->SetLastCustomerID("abcd");
    EXPECT_EQ(c->CanUpload(support_file), sftfOK);  // not listed at all
    // The code helps only the in-house IDs, compared as a whole: "abcd" begins with "abc" but
    // stays blocked once it is listed.
    WriteConfiguration("blocked.twquids=abcd\n");
    EXPECT_EQ(c->CanUpload(support_file), sftfUIDBlocked);
}

}  // namespace
}  // namespace twsupport::test
