// The outbox: kept transmissions, their bounds, resume on a later send; and how the
// component reports a refused secure connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/regex_matchers.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "support/test_servers.h"
#include "twsupport/twsupport.h"

namespace twsupport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The first outbox test searches each kept file for this password, so it has to be a string that
// would not turn up there by chance.
constexpr const char* kUser = "uploader";
constexpr const char* kPassword = "outbox-secret-pw";

// Progress is kept apart from the other events because the number of progress calls varies; the
// tests can then compare `events` exactly, as in "started", "finished". Percentages are cut to
// whole numbers, 33.9 to 33, and the bool& is left as it came.
class Recorder : public SupportFileGeneratorEvents {
public:
    std::vector<std::string> events;
    std::vector<int> progress;
    void TransmissionStarted() override { events.push_back("started"); }
    void TransmissionProgress(float Progress, bool&) override {
        progress.push_back(static_cast<int>(Progress));
    }
    void TransmissionFinished() override { events.push_back("finished"); }
    void TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) override {
        events.push_back("error " + std::to_string(Reason) + " " + Description);
    }
};

// Gives the same bytes for the same length, beginning 0, 138, 25. The pattern repeats every 251
// bytes, so a piece that is lost, doubled or moved changes the content unless the shift is a
// multiple of 251. A resume that started again at 0 instead of 100000 would show, since 100000 %
// 251 is 102.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
    return s;
}

// The constructor starts only the HTTP and mail servers. Each test picks the upload server itself,
// usually through StartFtp(), which also writes the configuration that NewComponent() points to.
class OutboxTest : public EnvTest {
protected:
    OutboxTest() : http(tree.Path("www"), tree.Path("http.log")), smtp(tree.Path("mail")) {
        tree.Write("www/notify", "thank you");
        settings.upload_user_name = kUser;
        settings.upload_password = kPassword;
        // The configurations come over plain HTTP: the login goes where the settings say.
        settings.upload_login_hosts = "127.0.0.1, sftp://127.0.0.1";
        // The outbox lies in the test's own tree. Components made one after another in a test
        // share it, which is how they stand for separate runs of the program.
        settings.outbox_dir = tree.Path("state/outbox");
        settings.stall_timeout = 20;
        Apply();
        // The size of 300000 bytes is the figure behind the byte bounds, resume offsets and
        // percentages below.
        support_file = tree.Write("support.zip", Bytes(300000));
    }

    // The server has to be started first, because the configuration contains its host and port.
    // The options are handed over at construction, so a caller must have filled them in before the
    // call.
    void StartFtp(const TransferServerOptions& options) {
        ftp = std::make_unique<SecureFtpServer>(tree.Path("ftp"), kUser, kPassword, options);
        std::filesystem::create_directories(tree.Path("ftp/incoming"));
        tree.Write("www/support/support.cfg",
                   "supportfile.server.ftp=" + ftp->HostPort() + "/\n"
                   "supportfile.location.proda=incoming/\n"
                   "supportfile.locationurl.proda=http://files.example/proda/\n"
                   "supportfile.limits.warning=10000000\n"
                   "SupportFile.Server.Email=" + smtp.HostPort() + "\n"
                   "supportfile.UploadNotify.URL=" + http.Url("/notify") + "\n"
                   "supportfile.UploadNotify.EmailAddress=staff@tarnwell.example\n");
    }

    // A server that breaks the first upload after 100000 bytes, with failures kept; the
    // server's upload log.
    std::string StartDroppingFtp() {
        TransferServerOptions options;
        options.drop_after = 100000;
        options.log = tree.Path("ftp.log");
        StartFtp(options);
        // Failed transmissions go to the outbox only with this setting on; QueueSupportFile()
        // works without it.
        settings.outbox_keep_failed = true;
        Apply();
        return options.log;
    }

    // The component points to the fixture's ui, loop and recorder, so several components in a test
    // report into the same lists. Clear the recorder between two transmissions if their events are
    // to be told apart.
    std::unique_ptr<SupportFileGenerator> NewComponent() {
        auto c = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
        c->SetEventSink(&recorder);
        c->SetConfigFileURL(http.Url("/support/support.cfg"));
        c->SetConfigFileSection("ProdA");
        c->SupportUserInfo()->SetContactName("Ada Lovelace");
        c->SupportUserInfo()->SetEmail("ada@example.com");
        return c;
    }

    // Lists the entries directly under incoming, in no particular order and with subdirectories
    // among them. The directory must exist, or the iterator throws, so StartFtp() has to come
    // first.
    std::vector<std::string> Uploaded() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path("ftp/incoming"))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& s : ui.ShownOfKind("message")) out.push_back(s.text);
        return out;
    }

    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    Recorder recorder;
    HttpServer http;
    SmtpServer smtp;
    // Null until StartFtp() is called; the SFTP test never calls it.
    std::unique_ptr<SecureFtpServer> ftp;
    std::string support_file;
};

TEST_F(OutboxTest, AQueuedFileIsKeptPrivatelyWithoutThePasswordAndSentLater) {
    StartFtp({});
    auto c = NewComponent();
    c->SetEmailSupportID("123");
    c->SetEmailBody("It stops.");
    std::string id;
    // The ID handed back here is all that a later component needs to send or drop the item.
    ASSERT_EQ(c->QueueSupportFile(support_file, "AB-12", "", "Pro 4.5", &id), sftfOK);
    EXPECT_THAT(recorder.events, IsEmpty());  // nothing is sent yet
    EXPECT_THAT(Uploaded(), IsEmpty());

    const auto items = c->OutboxItems();
    ASSERT_THAT(items, SizeIs(1));
    EXPECT_EQ(items[0].Id, id);
    EXPECT_EQ(items[0].CustomerID, "AB-12");
    EXPECT_EQ(items[0].ProductRef, "ProdA");
    EXPECT_EQ(items[0].ProductSpecificData, "Pro 4.5");
    EXPECT_EQ(items[0].Size, 300000);
    EXPECT_EQ(items[0].Attempts, 0);
    EXPECT_EQ(ReadFileBytes(items[0].File), Bytes(300000));
    // The outbox is the user's alone (on POSIX by its modes: 0700, files 0600).
    namespace fs = std::filesystem;
#ifndef _WIN32
    // Masking with perms::all leaves just the read, write and execute bits for owner, group and
    // others, so special bits do not disturb the comparison.
    EXPECT_EQ(fs::status(tree.Path("state/outbox")).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    // Goes over each file in the outbox, not only the copy of the support file, because the
    // password could just as well end up in the data stored beside it.
    for (const auto& e : fs::directory_iterator(tree.Path("state/outbox"))) {
#ifndef _WIN32
        EXPECT_EQ(e.status().permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write) << e.path();
#endif
        EXPECT_THAT(ReadFileBytes(e.path().string()), Not(HasSubstr(kPassword))) << e.path();
    }

    // Another component (a later run) sends it with the notification of the first.
    auto later = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
    // This component gets no configuration address, section or user data. What the upload and the
    // notification contain must therefore come from the kept item.
    later->SetEventSink(&recorder);
    EXPECT_EQ(later->SendOutboxItem(id), sftfOK);
    EXPECT_THAT(recorder.events, ElementsAre("started", "finished"));
    const auto names = Uploaded();
    ASSERT_THAT(names, SizeIs(1));
    // The remote name drops the characters that are neither letters nor digits: "AB-12" becomes
    // "AB12" and "Pro 4.5" becomes "Pro45". The two groups of digits are checked only for their
    // form.
    EXPECT_THAT(names[0], MatchesRegex("AB12_Pro45_[0-9]{8}_[0-9]{6}\\.zip"));
    EXPECT_EQ(ReadFileBytes(tree.Path("ftp/incoming/" + names[0])), Bytes(300000));
    const auto requests = http.Requests();
    ASSERT_FALSE(requests.empty());
    // The notification keeps the hyphen that the file name lost. The support ID "123" is sent in
    // brackets, so "[123]" appears encoded as %5B123%5D, and the @ of the address as %40.
    EXPECT_THAT(requests.back(), HasSubstr("TWQUID=AB-12&EmailAddress=ada%40example.com&SupportID=%5B123%5D"));
    EXPECT_THAT(later->OutboxItems(), IsEmpty());
    // A sent item is gone for good: sending it again reports a missing source file, and dropping
    // it finds nothing.
    EXPECT_EQ(later->SendOutboxItem(id), sftfSourceFileNotFound);
    EXPECT_FALSE(later->DropOutboxItem(id));
}

// Items kept with different configuration addresses, sent by one component: each goes
// where its own configuration says.
TEST_F(OutboxTest, EachItemGoesWhereItsOwnConfigurationSays) {
    StartFtp({});
    std::filesystem::create_directories(tree.Path("ftp/incoming/b"));
    const std::string served = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // The new line is put ahead of the served text, so the location for proda appears twice. The
    // test counts on the first one winning, which sends these files to incoming/b/.
    tree.Write("www/support/b.cfg", "supportfile.location.proda=incoming/b/\n" + served);
    auto c = NewComponent();
    std::string first, second;
    ASSERT_EQ(c->QueueSupportFile(support_file, "A1", "", "", &first), sftfOK);
    // The address is changed between the two calls on the same component, so each item has to keep
    // the address that was set when it was queued.
    c->SetConfigFileURL(http.Url("/support/b.cfg"));
    ASSERT_EQ(c->QueueSupportFile(support_file, "B2", "", "", &second), sftfOK);

    auto later = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
    EXPECT_EQ(later->SendOutboxItem(first), sftfOK);
    // The same component has just used the first configuration. If it were reused here, this file
    // would land in incoming/ instead of incoming/b/.
    EXPECT_EQ(later->SendOutboxItem(second), sftfOK);
    const auto names = Uploaded();
    // Counts by prefix instead of checking the size of the list, because Uploaded() also returns
    // the directory "b".
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("A1_", 0) == 0; }),
              1);
    ASSERT_TRUE(std::filesystem::exists(tree.Path("ftp/incoming/b")));
    std::vector<std::string> in_b;
    for (const auto& e : std::filesystem::directory_iterator(tree.Path("ftp/incoming/b"))) {
        in_b.push_back(e.path().filename().string());
    }
    ASSERT_THAT(in_b, SizeIs(1));
    EXPECT_EQ(in_b[0].rfind("B2_", 0), 0u);
}

TEST_F(OutboxTest, TheBoundsDropTheOldestWithAMessage) {
    StartFtp({});
    settings.outbox_max_count = 2;
    settings.outbox_max_bytes = 700000;
    Apply();
    auto c = NewComponent();
    std::vector<std::string> ids(3);
    // Two files take 600000 bytes and fit both bounds. The third makes 3 items and 900000 bytes,
    // past both, and dropping C0 satisfies them together, so one message is expected.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(c->QueueSupportFile(support_file, "C" + std::to_string(i), "", "", &ids[i]), sftfOK);
    }
    auto items = c->OutboxItems();
    ASSERT_THAT(items, SizeIs(2));
    // Items are listed oldest first, so the former second and third are now at 0 and 1.
    EXPECT_EQ(items[0].Id, ids[1]);
    EXPECT_EQ(items[1].Id, ids[2]);
    ASSERT_THAT(Messages(), SizeIs(1));
    EXPECT_THAT(Messages()[0], HasSubstr("the oldest support file in it was dropped: C0 ProdA"));

    // Bytes: a third file of 300000 passes 700000, so the oldest goes again.
    settings.outbox_max_count = 10;
    Apply();
    std::string id;
    ASSERT_EQ(c->QueueSupportFile(support_file, "C3", "", "", &id), sftfOK);
    items = c->OutboxItems();
    ASSERT_THAT(items, SizeIs(2));
    EXPECT_EQ(items[0].Id, ids[2]);
    EXPECT_THAT(Messages().back(), HasSubstr("dropped: C1 ProdA"));

    // A file larger than the whole outbox is not kept, and nothing else goes for it.
    settings.outbox_max_bytes = 1000;
    Apply();
    // The 600000 bytes already kept are also over the new bound of 1000, yet they stay: a file
    // that could never fit is turned away before anything is dropped for it.
    EXPECT_EQ(c->QueueSupportFile(support_file, "C4", "", "", &id), sftfUnableToReadSourceFile);
    // The variable still held C3's ID from the call before; a refused file clears it.
    EXPECT_EQ(id, "");
    EXPECT_THAT(Messages().back(), HasSubstr("larger than the outbox may hold"));
    EXPECT_THAT(c->OutboxItems(), SizeIs(2));
    // `items` was read before the refused call, and its first entry is still valid because that
    // call dropped nothing.
    EXPECT_TRUE(c->DropOutboxItem(items[0].Id));
    EXPECT_THAT(c->OutboxItems(), SizeIs(1));
}

TEST_F(OutboxTest, TheQueueChecksTheArgumentsAsTransmitDoes) {
    StartFtp({});
    auto c = NewComponent();
    EXPECT_EQ(c->QueueSupportFile(tree.Path("missing.zip"), "A", "", ""), sftfSourceFileNotFound);
    EXPECT_EQ(c->QueueSupportFile(support_file, "", "", ""), sftfNoCustomerID);
    c->SetConfigFileSection("");
    EXPECT_EQ(c->QueueSupportFile(support_file, "A", "", ""), sftfNoProductRef);
    // The section is still empty here, yet the missing e-mail address is what gets reported, so
    // the address is checked before the product reference.
    c->SupportUserInfo()->SetEmail("");
    EXPECT_EQ(c->QueueSupportFile(support_file, "A", "", ""), sftfNoEmailAddress);
    EXPECT_THAT(c->OutboxItems(), IsEmpty());
}

// The server breaks the first upload after 100000 bytes: the transmission fails, the file
// is kept, and the outbox send appends the rest to the same remote file.
TEST_F(OutboxTest, ABrokenTransmissionIsKeptAndResumedByTheOutbox) {
    const std::string log = StartDroppingFtp();
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", "x"), sftfUnableToWriteFile);
    ASSERT_THAT(recorder.events, SizeIs(2));
    EXPECT_THAT(recorder.events[1], HasSubstr("error 3 Could not write information to the remote file"));
    const auto items = c->OutboxItems();
    ASSERT_THAT(items, SizeIs(1));
    EXPECT_EQ(items[0].Attempts, 1);
    EXPECT_EQ(items[0].LastStatus, sftfUnableToWriteFile);
    // The client's own count may be higher than what reached the server, hence only a lower limit.
    // The checks on the resume use the server's log instead.
    EXPECT_GE(items[0].BytesSent, 100000);
    const auto first = ReadUploadLog(log);
    ASSERT_THAT(first, SizeIs(1));
    const long arrived = first[0].bytes;

    // The next component reports to the same recorder, so the events and progress of the broken
    // attempt have to go first.
    recorder.events.clear();
    recorder.progress.clear();
    auto later = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
    later->SetEventSink(&recorder);
    EXPECT_EQ(later->SendOutboxItem(items[0].Id), sftfOK);
    EXPECT_THAT(recorder.events, ElementsAre("started", "finished"));
    const auto both = ReadUploadLog(log);
    ASSERT_THAT(both, SizeIs(2));
    EXPECT_EQ(both[1].command, "APPE");
    EXPECT_EQ(both[1].path, first[0].path);
    // The second upload carries exactly what was missing: had 100000 bytes arrived, it would be
    // 200000. Together with the full comparison below, this rules out a gap or an overlap at the
    // joint.
    EXPECT_EQ(both[1].bytes, 300000 - arrived);
    EXPECT_EQ(ReadFileBytes(tree.Path("ftp/" + first[0].path)), Bytes(300000));
    ASSERT_FALSE(recorder.progress.empty());
    // Progress starts from what the server already has and not from 0: with 100000 of 300000 bytes
    // there, the first value must be at least 33.
    EXPECT_GE(recorder.progress.front(), static_cast<int>(arrived * 100 / 300000));
    EXPECT_EQ(recorder.progress.back(), 100);
    EXPECT_THAT(later->OutboxItems(), IsEmpty());
}

// The host tries the same transmission again: it resumes, and the kept copy goes.
TEST_F(OutboxTest, AHostsRetryResumesAndLeavesNoKeptCopy) {
    const std::string log = StartDroppingFtp();
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfUnableToWriteFile);
    EXPECT_THAT(c->OutboxItems(), SizeIs(1));
    // The same file and customer are recognized without SendOutboxItem(). The rest is appended to
    // the first remote file, so Uploaded() finds one name, and the success also removes the kept
    // copy.
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfOK);
    const auto lines = ReadUploadLog(log);
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[1].command, "APPE");
    EXPECT_THAT(Uploaded(), SizeIs(1));
    EXPECT_EQ(ReadFileBytes(tree.Path("ftp/" + lines[0].path)), Bytes(300000));
    EXPECT_THAT(c->OutboxItems(), IsEmpty());
}

// The outbox lives on through all cases, so `kept` is a running total and the order of the cases
// matters: 0 after the refused login, 1 after the unreachable configuration, and still 1 when the
// same failure is not to be kept.
TEST_F(OutboxTest, OnlyPassingFailuresAreKeptAndOnlyWhenAsked) {
    StartFtp({});
    struct Case {
        const char* what;
        bool keep;
        std::string password;
        std::string config_url;
        SupportFileTransmitStatus status;
        std::size_t kept;
    } cases[] = {
        {"a refused login is no passing failure", true, "wrong", "", sftfUnableToConnect, 0},
        {"no server for the configuration", true, kPassword,
         "127.0.0.1:" + std::to_string(ClosedPort()) + "/support.cfg", sftfSupportCFGFileNotFound, 1},
        {"not asked", false, kPassword,
         "127.0.0.1:" + std::to_string(ClosedPort()) + "/support.cfg", sftfSupportCFGFileNotFound, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        settings.outbox_keep_failed = k.keep;
        settings.upload_password = k.password;
        Apply();
        auto c = NewComponent();
        // An empty address in a case means the one set by NewComponent(), whose server answers.
        if (!k.config_url.empty()) c->SetConfigFileURL(k.config_url);
        EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), k.status);
        EXPECT_THAT(c->OutboxItems(), SizeIs(k.kept));
    }
}

TEST_F(OutboxTest, AConfigurationThatCannotBeHadIsAskedForOnceAndTheFileKept) {
    StartFtp({});
    settings.outbox_keep_failed = true;
    Apply();
    auto c = NewComponent();
    c->SetConfigFileURL(http.Url("/_404/support.cfg"));
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfSupportCFGFileNotFound);
    // ElementsAre allows exactly one request, so keeping the file must not lead to a second try
    // for the configuration.
    EXPECT_THAT(http.Requests(), ElementsAre("GET /_404/support.cfg HTTP/1.1"));
    ASSERT_THAT(c->OutboxItems(), SizeIs(1));
    EXPECT_EQ(c->OutboxItems()[0].LastStatus, sftfSupportCFGFileNotFound);
    // The configuration is fetched before the transmission counts as started, so its failure shows
    // in the returned status and the outbox item but raises no event.
    EXPECT_THAT(recorder.events, IsEmpty());
}

TEST_F(OutboxTest, ARequiredTlsThatTheServerLacksIsSaidInTheDescription) {
    StartFtp({});
    settings.upload_tls = UploadTls::Required;
    Apply();
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfUnableToConnect);
    // Here the configuration was found, so "started" comes before the error, and the reason in
    // brackets tells this failure from other failed connections. The empty directory checked next
    // shows there was no fallback to an upload without TLS.
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "error 2 Could not connect to the support server (TLS is "
                                       "required and the server does not offer it)"));
    EXPECT_THAT(Uploaded(), IsEmpty());
}

// The component sends by SFTP when the configuration's server is written sftp://, and says
// why a host key was refused.
TEST_F(OutboxTest, AnSftpServerTakesTheTransmissionAndAStrangeHostKeyIsSaid) {
    // The server is given the same known_hosts path that upload_known_hosts is set to below. The
    // first transmission succeeds only if its host key is found there.
    SftpServer sftp(tree.Path("sftp"), kUser, kPassword, tree.Path("host_key"),
                    tree.Path("known_hosts"));
    std::filesystem::create_directories(tree.Path("sftp/incoming"));
    tree.Write("www/support/support.cfg",
               "supportfile.server.ftp=sftp://" + sftp.HostPort() + "/\n"
               "supportfile.location.proda=incoming/\n"
               "supportfile.locationurl.proda=http://files.example/proda/\n"
               "supportfile.limits.warning=10000000\n"
               "supportfile.UploadNotify.URL=" + http.Url("/notify") + "\n");
    settings.upload_known_hosts = tree.Path("known_hosts");
    Apply();
    auto c = NewComponent();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfOK);
    ASSERT_THAT(recorder.events, ElementsAre("started", "finished"));
    EXPECT_EQ(recorder.progress.back(), 100);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.Path("sftp/incoming"))) {
        names.push_back(e.path().filename().string());
    }
    ASSERT_THAT(names, SizeIs(1));
    EXPECT_EQ(ReadFileBytes(tree.Path("sftp/incoming/" + names[0])), Bytes(300000));

    // Emptying the file is enough, without a new Apply(): the setting holds only the path, and the
    // next transmission has to read the content again. The same component that has just succeeded
    // must now refuse the host.
    tree.Write("known_hosts", "");
    recorder.events.clear();
    EXPECT_EQ(c->TransmitSupportFile(support_file, "AB-12", "", ""), sftfUnableToConnect);
    EXPECT_THAT(recorder.events,
                ElementsAre("started", "error 2 Could not connect to the support server (the "
                                       "server's host key is not in the known_hosts file)"));
}

}  // namespace
}  // namespace twsupport::test
