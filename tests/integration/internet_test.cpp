// The internet layer against real servers on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "platform/internet/internet.h"
#include "platform/syscalls.h"
#include "support/test_env.h"
#include "support/test_servers.h"

namespace twsupport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The fixed seed makes the bytes depend on n alone: two calls with the same size give equal
// strings, and a shorter one is the start of a longer one. Tests rely on this when they call it
// again for the expected content instead of keeping a copy.
std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Gives each test a running HTTP server over the www folder of the temporary tree. The tree
// belongs to the base class, so it exists before the server is built from its paths. The tests
// write the files to be served afterwards, in their own bodies.
class FetchTest : public EnvTest {
protected:
    FetchTest() : http(tree.Path("www"), tree.Path("http.log")) {}
    HttpServer http;
};

// Both forms must reach the server as the same request line. A prefix added to an address that
// already has its scheme in capitals would spoil the second request, so the log is compared as
// well as the text.
TEST_F(FetchTest, AddsHttpToAnAddressWithoutSchemeAndKeepsOneInCapitals) {
    tree.Write("www/support/support.cfg", "a=1\n");
    std::string text;
    EXPECT_EQ(platform::FetchUrlText(http.HostPort() + "/support/support.cfg", text), 0);
    EXPECT_EQ(text, "a=1\n");
    text.clear();
    EXPECT_EQ(platform::FetchUrlText("HTTP://" + http.HostPort() + "/support/support.cfg", text), 0);
    EXPECT_EQ(text, "a=1\n");
    EXPECT_THAT(http.Requests(), ElementsAre("GET /support/support.cfg HTTP/1.1",
                                             "GET /support/support.cfg HTTP/1.1"));
}

// The text is set afresh for each case, so a failing fetch that clears or partly fills it shows
// up. The /error.html row is the counter-example: a page that is really there and merely speaks of
// an error comes back whole with 0.
TEST_F(FetchTest, AnswersThatMarkAMissingFileFailWithFourAndLeaveTheTextAlone) {
    tree.Write("www/error.html", "<html>Error: the server is busy</html>");
    struct Case {
        const char* path;
        std::int32_t result;
    } cases[] = {
        {"/_404/support.cfg", 4},      {"/_paren404/support.cfg", 4},
        {"/_empty/support.cfg", 4},    {"/_status/500/support.cfg", 4},
        {"/_status/403/x", 4},         {"/_status/400/x", 4},
        {"/no/such/file.cfg", 4},
        {"/error.html", 0},
    };
    for (const auto& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(platform::FetchUrlText(http.Url(c.path), text), c.result) << c.path;
        EXPECT_EQ(text, c.result == 0 ? "<html>Error: the server is busy</html>" : "unchanged")
            << c.path;
    }
}

TEST_F(FetchTest, ReturnsALongAnswerWholeAndRefusesOnePastTheBound) {
    // The size is 30,737 bytes, 17 past a multiple of 10,240, so a lost last piece would show.
    // Random bytes also bring in zeros and line ends, which must pass through unaltered.
    const std::string long_text = RandomBytes(3 * 10240 + 17);
    tree.Write("www/long.bin", long_text);
    std::string text;
    EXPECT_EQ(platform::FetchUrlText(http.Url("/long.bin"), text), 0);
    EXPECT_EQ(text, long_text);

    // An answer past the bound fails as a whole: the caller keeps the old text and does not get a
    // first part of the new one.
    text = "unchanged";
    EXPECT_EQ(platform::FetchUrlText(http.Url("/_huge/x"), text), 4);
    EXPECT_EQ(text, "unchanged");
}

TEST_F(FetchTest, AStalledOrSilentServerEndsTheFetchWithFour) {
    settings.stall_timeout = 1;
    Apply();
    // The text is not reset between the two fetches. The second check holds because the first
    // failure already had to leave it alone.
    std::string text = "unchanged";
    EXPECT_EQ(platform::FetchUrlText(http.Url("/_stall/support.cfg"), text), 4);
    EXPECT_EQ(text, "unchanged");
    SilentServer silent;  // takes the connection and never answers
    EXPECT_EQ(platform::FetchUrlText(silent.HostPort() + "/support.cfg", text), 4);
    EXPECT_EQ(text, "unchanged");
}

// 50 bytes a second never trips the stall guard; only the limit on the whole fetch ends it
// long before the 12 s that the whole answer takes.
TEST_F(FetchTest, ADrippingServerIsCutOffAtTheFetchTimeOut) {
    settings.fetch_timeout = 1;
    settings.stall_timeout = 5;
    Apply();
    // The second address reaches the dripping answer through a redirect, so the one second must
    // cover the whole fetch and not restart with the new request. The stall limit of 5 s lies
    // above it and so cannot be what ends the fetch.
    for (const std::string& address :
         {http.Url("/_drip/support.cfg"), http.Url("/_redirect?to=" + http.Url("/_drip/x"))}) {
        std::string text = "unchanged";
        EXPECT_EQ(platform::FetchUrlText(address, text), 4) << address;
        EXPECT_EQ(text, "unchanged");
    }
}

TEST_F(FetchTest, FollowsRedirectsToHttpOnly) {
    tree.Write("www/moved.cfg", "moved=1");
    std::string text;
    EXPECT_EQ(platform::FetchUrlText(http.Url("/_redirect?to=" + http.Url("/moved.cfg")), text), 0);
    EXPECT_EQ(text, "moved=1");

    // The file exists, so a client that followed the file: redirect would return its text with 0.
    // The result 4 together with the unchanged text shows that it was not read.
    const std::string secret = tree.Write("secret.txt", "not for the server");
    for (const std::string& target : {"file://" + secret, std::string("ftp://127.0.0.1/x")}) {
        text = "unchanged";
        EXPECT_EQ(platform::FetchUrlText(http.Url("/_redirect?to=" + target), text), 4) << target;
        EXPECT_EQ(text, "unchanged");
    }
}

TEST_F(FetchTest, NoServerGivesFour) {
    std::string text = "unchanged";
    EXPECT_EQ(platform::FetchUrlText("127.0.0.1:" + std::to_string(ClosedPort()) + "/x", text), 4);
    EXPECT_EQ(text, "unchanged");
}

// Runs an FTP server with one account and one folder, "locked", where uploads are refused with 3.
// The incoming folder is made here because an upload does not create missing remote folders: a
// path through one that does not exist also gives 3.
class UploadTest : public EnvTest {
protected:
    UploadTest()
        : root(tree.Path("ftp")),
          ftp(root, "uploader", "s3cret pass", {"locked"}) {
        std::filesystem::create_directories(root + "/incoming");
    }

    // Records every reported percentage in `progress`, which keeps growing across calls, so a test
    // that uploads twice clears it in between. With `cancel_at_first` set, each report asks for
    // the cancel, the first one included.
    std::int32_t Upload(const std::string& local, const std::string& remote,
                        const std::string& user = "uploader",
                        const std::string& password = "s3cret pass") {
        return platform::FtpUploadFile(local, ftp.HostPort() + "/" + remote,
                                       [this](std::int16_t percent, bool& cancel) {
                                           progress.push_back(percent);
                                           if (cancel_at_first) cancel = true;
                                       },
                                       user, password);
    }

    // Must stay declared before `ftp`: members are initialised in order of declaration, and the
    // server is built from this path.
    std::string root;
    FtpServer ftp;
    std::vector<std::int16_t> progress;
    bool cancel_at_first = false;
};

TEST_F(UploadTest, SendsTheBytesInBlocksWithProgressAfterEach) {
    const std::string content = RandomBytes(5000);
    const std::string local = tree.Write("support.zip", content);
    EXPECT_EQ(Upload(local, "incoming/AB12_x_20100811_153012.zip"), 0);
    // 2,048 of 5,000 bytes is 40.96 %, reported as 41; 4,096 is 81.92 %, reported as 82; the last,
    // shorter block of 904 bytes brings 100.
    EXPECT_THAT(progress, ElementsAre(41, 82, 100));
    EXPECT_EQ(ReadFileBytes(root + "/incoming/AB12_x_20100811_153012.zip"), content);

    progress.clear();
    // Exactly one block: a single report of 100, with no extra step for an empty remainder.
    const std::string small = tree.Write("small.zip", RandomBytes(2048));
    EXPECT_EQ(Upload(small, "incoming/small.zip"), 0);
    EXPECT_THAT(progress, ElementsAre(100));
    EXPECT_EQ(ReadFileBytes(root + "/incoming/small.zip"), RandomBytes(2048));
}

TEST_F(UploadTest, ACancelAtTheFirstProgressLeavesNoRemoteFile) {
    const std::string local = tree.Write("support.zip", RandomBytes(50000));
    cancel_at_first = true;
    EXPECT_EQ(Upload(local, "incoming/cancelled.zip"), 5);
    // The first block is 2,048 of 50,000 bytes, 4.096 %, so 4 is the only report before the cancel
    // takes effect.
    EXPECT_THAT(progress, ElementsAre(4));
    EXPECT_FALSE(std::filesystem::exists(root + "/incoming/cancelled.zip"));

    // A file of one block: the block goes, then the cancel deletes it.
    progress.clear();
    const std::string small = tree.Write("small.zip", "tiny");
    EXPECT_EQ(Upload(small, "incoming/small.zip"), 5);
    EXPECT_THAT(progress, ElementsAre(100));
    EXPECT_FALSE(std::filesystem::exists(root + "/incoming/small.zip"));
}

// Large files go to curl in large hand-overs, but the progress still comes in 2,048-byte
// steps, and a cancel at any step stops the upload there.
TEST_F(UploadTest, LargeFilesKeepTheStepsOfTheProgressAndStopAtACancelledStep) {
    // 1,000,000 bytes make 489 steps: 488 full blocks and a last one of 576 bytes. A step is about
    // 0.2 %, so the expected list repeats values: the first three steps give 0.2048, 0.4096 and
    // 0.6144 %, reported as 0, 0 and 1.
    const std::size_t size = 1000000;
    const std::string content = RandomBytes(size);
    const std::string local = tree.Write("support.zip", content);
    std::vector<std::int16_t> expected;
    for (std::size_t sent = 0; sent < size;) {
        sent = std::min(size, sent + 2048);
        expected.push_back(static_cast<std::int16_t>(
            std::nearbyint(static_cast<double>(sent) / static_cast<double>(size) * 100.0)));
    }
    EXPECT_EQ(Upload(local, "incoming/large.zip"), 0);
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(ReadFileBytes(root + "/incoming/large.zip"), content);

    progress.clear();
    int steps = 0;
    const auto code = platform::FtpUploadFile(
        local, ftp.HostPort() + "/incoming/stopped.zip",
        [&](std::int16_t percent, bool& cancel) {
            progress.push_back(percent);
            // Step 100 stands at 204,800 bytes, which is 200 KiB and no multiple of 64 KiB. The
            // cancel therefore falls inside a hand-over, where the steps still left in it must not
            // be reported.
            if (++steps == 100) cancel = true;
        },
        "uploader", "s3cret pass");
    EXPECT_EQ(code, 5);
    // The step that cancels is itself reported, so exactly 100 values are expected.
    EXPECT_EQ(progress, std::vector<std::int16_t>(expected.begin(), expected.begin() + 100));
    EXPECT_FALSE(std::filesystem::exists(root + "/incoming/stopped.zip"));

    // A read that fails after the first hand-over (64 KiB) ends the upload with 4, after
    // the steps of what went.
    progress.clear();
    // The second read is the one that fails, so the first 64 KiB still go out: 65,536 / 2,048 = 32
    // steps. The failure is cleared straight after the upload so that it cannot hit later reads.
    platform::sys::InjectFailure(platform::sys::Call::Read, 2, EIO);
    EXPECT_EQ(Upload(local, "incoming/unreadable.zip"), 4);
    platform::sys::ClearInjectedFailures();
    EXPECT_EQ(progress, std::vector<std::int16_t>(expected.begin(), expected.begin() + 32));
}

TEST_F(UploadTest, AnExceptionOfTheProgressHandlerEndsTheUploadAndReachesTheCaller) {
    const std::string local = tree.Write("support.zip", RandomBytes(50000));
    // The exception must arrive with its own type and not as a result code, and the upload that it
    // broke off must leave no remote file, just as a cancel does.
    EXPECT_THROW(platform::FtpUploadFile(local, ftp.HostPort() + "/incoming/thrown.zip",
                                         [](std::int16_t, bool&) { throw std::runtime_error("x"); },
                                         "uploader", "s3cret pass"),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(root + "/incoming/thrown.zip"));
}

TEST_F(UploadTest, RefusedLoginGivesTwoAndRefusedRemoteFileGivesThree) {
    const std::string local = tree.Write("support.zip", RandomBytes(3000));
    EXPECT_EQ(Upload(local, "incoming/x.zip", "uploader", "wrong"), 2);
    EXPECT_EQ(Upload(local, "incoming/x.zip", "", ""), 2);  // no anonymous account here
    EXPECT_EQ(Upload(local, "locked/x.zip"), 3);
    EXPECT_EQ(Upload(local, "no/such/folder/x.zip"), 3);
    // None of the four attempts got as far as sending a block, so the handler was not called at
    // all.
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(std::filesystem::exists(root + "/locked/x.zip"));
}

TEST_F(UploadTest, AMissingOrEmptyLocalFileGivesFourOnceTheServerIsReached) {
    const std::string empty = tree.Write("empty.zip", "");
    // Login and remote name are good in these first two calls, so the 4 can come from the local
    // file alone.
    EXPECT_EQ(Upload(tree.Path("missing.zip"), "incoming/a.zip"), 4);
    EXPECT_EQ(Upload(empty, "incoming/b.zip"), 4);
    // The checks of the connection and the remote file come first.
    EXPECT_EQ(Upload(tree.Path("missing.zip"), "incoming/a.zip", "uploader", "wrong"), 2);
    EXPECT_EQ(Upload(tree.Path("missing.zip"), "locked/a.zip"), 3);
    EXPECT_TRUE(progress.empty());
}

TEST_F(UploadTest, NoServerOrASilentOneGivesTwo) {
    settings.connect_timeout = 1;
    settings.stall_timeout = 1;
    Apply();
    const std::string local = tree.Write("support.zip", RandomBytes(3000));
    EXPECT_EQ(platform::FtpUploadFile(local, "127.0.0.1:" + std::to_string(ClosedPort()) + "/x.zip",
                                      {}, "u", "p"),
              2);
    // Here the connection succeeds but no greeting follows. That counts as a server not reached,
    // 2, the same as a closed port.
    SilentServer silent;
    EXPECT_EQ(platform::FtpUploadFile(local, silent.HostPort() + "/x.zip", {}, "u", "p"), 2);
    // A server value that would change the address is refused before any connection.
    EXPECT_EQ(platform::FtpUploadFile(local, "evil@127.0.0.1/x.zip", {}, "u", "p"), 2);
}

// An upload that the server takes at a trickle is as good as stalled: the stall guard asks
// for the minimum rate, not for one byte a second.
TEST_F(UploadTest, AServerThatTakesATrickleEndsTheUploadAtTheMinimumRate) {
    settings.stall_timeout = 1;
    // 1 MiB a second is asked for, about ten times the 100 KiB set for the server. At that slower
    // pace the 16 MiB would take some 164 s, so the test ends early only if the minimum rate is
    // enforced.
    settings.upload_min_rate = 1 << 20;
    Apply();
    FtpServer slow(tree.Path("slow"), "uploader", "pw", {}, false, 100 * 1024);
    // The server's folder must exist before the upload, or the 3 could come from a refused remote
    // file instead of the broken transfer.
    std::filesystem::create_directories(tree.Path("slow"));
    const std::string local = tree.Write("big.zip", RandomBytes(16 << 20));
    platform::UploadAttempt attempt;
    EXPECT_EQ(platform::FtpUploadFile(local, slow.HostPort() + "/big.zip", {}, "uploader", "pw", attempt),
              3);  // logged in, then the transfer failed
    EXPECT_TRUE(attempt.transient);  // a stall may pass
    // Some bytes went but not the whole file, which shows that the transfer had begun and was then
    // cut off.
    EXPECT_GT(attempt.sent, 0);
    EXPECT_LT(attempt.sent, std::int64_t{16} << 20);
}

// Needs a server of its own that admits anonymous users, since the one in UploadTest refuses an
// empty login with 2. It also shows that a whole upload works with an empty progress handler.
TEST(AnonymousUpload, EmptyLoginUsesTheAnonymousAccount) {
    TempTree tree;
    FtpServer ftp(tree.Path("ftp"), "someone", "pw", {}, true);
    const std::string local = tree.Write("f.zip", "content");
    EXPECT_EQ(platform::FtpUploadFile(local, ftp.HostPort() + "/anon.zip", {}, "", ""), 0);
    EXPECT_EQ(tree.Read("ftp/anon.zip"), "content");
}

class MailTest : public EnvTest {
protected:
    MailTest() : smtp(tree.Path("mail")) {}

    // A valid message that tests alter in one field at a time. The body has a line starting with a
    // dot, which SMTP requires the client to double on the wire. The extra headers end without a
    // line break, so the sender has to add it.
    platform::MailMessage Message() const {
        platform::MailMessage m;
        m.sender_name = "Ada Lovelace";
        m.sender_address = "ada@example.com";
        m.server = smtp.HostPort();
        m.recipient_name = "Support Staff";
        m.recipient_address = "support@tarnwell.example";
        m.subject = "[123] New Support File";
        m.extra_headers = "Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                          "Content-Transfer-Encoding: 7bit;";
        m.body = "<html><body>\r\n.starts with a dot<br><br>\r\n</body></html>\r\n";
        return m;
    }

    SmtpServer smtp;
};

// A greeting that never ends: the limit on the whole mail hangs up.
TEST_F(MailTest, ADrippingServerIsCutOffAtTheMailTimeOut) {
    settings.mail_timeout = 1;
    settings.stall_timeout = 30;  // the drip's 8 s stay inside every other guard
    Apply();
    DrippingServer dripping;
    platform::MailMessage m = Message();
    m.server = dripping.HostPort();
    EXPECT_FALSE(platform::SendMail(m));
    // A false result alone could leave the connection open; this checks that the client really
    // hung up.
    EXPECT_TRUE(dripping.ClientLeft());
}

TEST_F(MailTest, TheServerGetsTheItemsInTheirPlaces) {
    ASSERT_TRUE(platform::SendMail(Message()));
    ASSERT_EQ(smtp.Messages().size(), 1u);
    // The envelope carries the bare addresses, without names or further parameters; the names
    // appear in the headers only.
    EXPECT_EQ(smtp.Envelopes()[0],
              "MAIL FROM:<ada@example.com>\nRCPT TO:<support@tarnwell.example>\n");
    const std::string mail = smtp.Messages()[0];
    EXPECT_THAT(mail, HasSubstr("From: \"Ada Lovelace\" <ada@example.com>\r\n"));
    EXPECT_THAT(mail, HasSubstr("To: \"Support Staff\" <support@tarnwell.example>\r\n"));
    EXPECT_THAT(mail, HasSubstr("Subject: [123] New Support File\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\nDate: "));
    EXPECT_THAT(mail, HasSubstr("\r\nMessage-ID: <"));
    // The Message-ID ends in the domain of the sender's address, not the recipient's. The rest
    // fixes the order: MIME-Version, the extra headers, one blank line, then the body with its
    // leading dot single again.
    EXPECT_THAT(mail, HasSubstr("@example.com>\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/html; charset=\"ISO-8859-1\";\r\n"
                                "Content-Transfer-Encoding: 7bit;\r\n\r\n"
                                "<html><body>\r\n.starts with a dot<br><br>\r\n</body></html>\r\n"));
}

TEST_F(MailTest, HeaderValuesLoseLineBreaksAndCarryOtherScriptsEncoded) {
    auto m = Message();
    m.subject = "Hello\r\nBcc: victim@example.com";
    m.sender_name = "Zoë \"Z\" Ångström";
    ASSERT_TRUE(platform::SendMail(m));
    const std::string mail = smtp.Messages().at(0);
    // The line break is dropped, not replaced by a space, so "Hello" and "Bcc:" run together in
    // one harmless subject line and no header of its own arises.
    EXPECT_THAT(mail, HasSubstr("Subject: HelloBcc: victim@example.com\r\n"));
    EXPECT_THAT(mail, Not(HasSubstr("\r\nBcc:")));
    // "Zoë \"Z\" Ångström" in UTF-8, base64.
    EXPECT_THAT(mail, HasSubstr("From: =?UTF-8?B?Wm/DqyAiWiIgw4VuZ3N0csO2bQ==?= <ada@example.com>\r\n"));
    // Recipients come from the recipient address alone; an address inside the subject does not
    // reach the envelope.
    EXPECT_TRUE(smtp.Envelopes().at(0).find("victim") == std::string::npos);
}

TEST_F(MailTest, AddressesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    // Each entry would break the SMTP command or a header: line breaks start a new command, "a@b>
    // SIZE=1" closes the angle bracket and adds a parameter. The entry with a zero byte needs its
    // explicit length of 15, since otherwise the string would end after "a".
    const std::vector<std::string> bad_addresses = {
        "ada@example.com\r\nRCPT TO:<x@evil.example>", "a\nb@example.com",
        std::string("a\0b@example.com", 15), "a@b> SIZE=1", "",
        // Longer than any server takes, and than a header line may carry.
        std::string(1000, 'a') + "@example.com"};
    // Each value is tried once as sender and once as recipient, on a fresh message, so that the
    // other address is valid and cannot be the cause of the refusal.
    for (const std::string& bad : bad_addresses) {
        auto m = Message();
        m.sender_address = bad;
        EXPECT_FALSE(platform::SendMail(m)) << bad;
        m = Message();
        m.recipient_address = bad;
        EXPECT_FALSE(platform::SendMail(m)) << bad;
    }
    EXPECT_TRUE(smtp.Messages().empty());
}

TEST_F(MailTest, ARefusingOrMissingServerGivesFalse) {
    SmtpServer refusing(tree.Path("refused"), true);
    auto m = Message();
    m.server = refusing.HostPort();
    EXPECT_FALSE(platform::SendMail(m));
    m.server = "127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_FALSE(platform::SendMail(m));
    // An empty server name is a plain failure too, with no fallback to some default host.
    m.server = "";
    EXPECT_FALSE(platform::SendMail(m));
    EXPECT_TRUE(refusing.Messages().empty());
}

}  // namespace
}  // namespace twsupport::test
