// FTPS, SFTP, resumed uploads and SMTP with TLS and AUTH, against real servers on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "platform/internet/internet.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "support/test_servers.h"

namespace twsupport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The same size and seed give the same bytes on every run, so a test can build the expected
// content again instead of keeping it. A longer string with the same seed begins with the shorter
// one: sizes 200000 and 200001 differ in the last byte alone.
std::string RandomBytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Leaves the drop limit and the log at their defaults; a test that needs them sets them on the
// result.
TransferServerOptions Tls(const std::string& pem, bool required) {
    TransferServerOptions o;
    o.tls_cert = pem;
    o.tls_required = required;
    return o;
}

// Sets the modification time of a file (seconds since the epoch).
void SetModified(const std::string& path, long seconds) {
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

// Shared ground of the FTP, FTPS and SFTP tests. Settings take effect through Apply(), so a test
// changes them, calls Apply() and then uploads. Two separate authorities are made so that a
// certificate can be checked against the wrong one.
class SecureUploadTest : public EnvTest {
protected:
    SecureUploadTest() : ca(tree.Path("ca")), other_ca(tree.Path("other-ca")) {
        settings.stall_timeout = 20;
        Apply();
    }

    std::int32_t Upload(const std::string& local, const std::string& location,
                        platform::UploadAttempt& attempt, const std::string& password = "s3cret pass") {
        // Keeps the percentages of one upload apart from those of the one before, as the tests
        // look at front() and back().
        progress.clear();
        return platform::FtpUploadFile(local, location,
                                       [this](std::int16_t percent, bool& cancel) {
                                           progress.push_back(percent);
                                           // The flag is looked at in each call, so the cancel
                                           // comes with the first progress report, after the first
                                           // block has gone out.
                                           if (cancel_at_first) cancel = true;
                                       },
                                       "uploader", password, attempt);
    }
    // Starts from an empty attempt and drops it afterwards, so an upload through this overload has
    // nothing to resume. Tests that check a resume or the error detail pass their own attempt.
    std::int32_t Upload(const std::string& local, const std::string& location) {
        platform::UploadAttempt attempt;
        return Upload(local, location, attempt);
    }

    TestCa ca;
    TestCa other_ca;
    std::vector<std::int16_t> progress;
    bool cancel_at_first = false;
};

TEST_F(SecureUploadTest, UploadTlsSettingAgainstPlainAndTlsServers) {
    const std::string content = RandomBytes(70000);
    const std::string local = tree.Write("support.zip", content);
    SecureFtpServer plain(tree.Path("plain"), "uploader", "s3cret pass", {});
    SecureFtpServer offers(tree.Path("offers"), "uploader", "s3cret pass", Tls(ca.server_pem, false));
    SecureFtpServer requires_tls(tree.Path("requires"), "uploader", "s3cret pass",
                                 Tls(ca.server_pem, true));
    // Takes AUTH TLS, then refuses PROT P, and would take the file over a clear data channel.
    SecureFtpServer clear(tree.Path("clear"), "uploader", "s3cret pass", Tls(ca.server_pem, false),
                          true);
    const std::string prot_refused =
        "the server took AUTH TLS but refused to protect the data connection (PROT P)";
    // One row is a TLS mode against one server. The detail has to match word for word, and
    // without_tls is expected to be true in the one row where "try" ended in clear text.
    struct Case {
        UploadTls mode;
        const SecureFtpServer* server;
        const char* folder;
        std::string ca_file;
        std::int32_t result;
        std::string detail;
        bool without_tls;
    } cases[] = {
        {UploadTls::Off, &plain, "plain", "", 0, "", false},
        // The server refuses AUTH TLS: "try" sends in clear text, and says so.
        {UploadTls::Try, &plain, "plain", "", 0, "", true},
        {UploadTls::Required, &plain, "plain", "", 2, "TLS is required and the server does not offer it", false},
        // A server that wants TLS, asked without it: its own words say why.
        {UploadTls::Off, &requires_tls, "requires", "", 2,
         "the server replied \"550 SSL/TLS required on the control channel.\"", false},
        {UploadTls::Try, &requires_tls, "requires", ca.ca_file, 0, "", false},
        {UploadTls::Required, &requires_tls, "requires", ca.ca_file, 0, "", false},
        {UploadTls::Required, &offers, "offers", ca.ca_file, 0, "", false},
        {UploadTls::Try, &offers, "offers", ca.ca_file, 0, "", false},
        // Verification is never skipped: neither the system store nor another CA knows
        // the server, and "try" does not fall back to plain text over a bad certificate.
        {UploadTls::Required, &offers, "offers", "", 2, "the server's certificate could not be verified", false},
        {UploadTls::Required, &offers, "offers", other_ca.ca_file, 2, "the server's certificate could not be verified", false},
        {UploadTls::Try, &offers, "offers", other_ca.ca_file, 2, "the server's certificate could not be verified", false},
        // After AUTH TLS, a refused PROT P never leads to a clear data channel.
        {UploadTls::Try, &clear, "clear", ca.ca_file, 2, prot_refused, false},
        {UploadTls::Required, &clear, "clear", ca.ca_file, 2, prot_refused, false},
    };
    int n = 0;
    bool unchecked = false;
    for (const auto& c : cases) {
        // The number goes up before the skip below, so a row keeps its number and file name
        // whether or not others are skipped. Each row has a remote name of its own, so no file of
        // an earlier row can be taken for its result.
        const std::string name = "up" + std::to_string(++n) + ".zip";
        // Applies to the row that offers TLS with no CA file, where the refusal depends on the
        // system store. The server is recognised by its address.
        if (UnderWine() && c.ca_file.empty() && c.server->HostPort() == offers.HostPort()) {
            unchecked = true;
            continue;
        }
        settings.upload_tls = c.mode;
        settings.tls_ca_file = c.ca_file;
        Apply();
        platform::UploadAttempt attempt;
        EXPECT_EQ(Upload(local, c.server->HostPort() + "/" + name, attempt), c.result) << n;
        EXPECT_EQ(attempt.detail, c.detail) << n;
        EXPECT_EQ(attempt.without_tls, c.without_tls) << n;
        // Holds for refusals as well: a server that lacks TLS or has a bad certificate will be the
        // same at the next try.
        EXPECT_FALSE(attempt.transient) << n;
        const std::string arrived = tree.Path(std::string(c.folder) + "/" + name);
        if (c.result == 0) {
            EXPECT_EQ(ReadFileBytes(arrived), content) << n;
            EXPECT_EQ(progress.back(), 100) << n;
        } else {
            // A refused upload may not leave even an empty file at the server.
            EXPECT_FALSE(std::filesystem::exists(arrived)) << n;
        }
    }
    // Reported at the end and not at the skipped row, because GTEST_SKIP returns from the test and
    // the remaining rows would not run.
    if (unchecked) GTEST_SKIP() << kWineChecksNoCertificateWithoutCaFile;
}

TEST_F(SecureUploadTest, FtpsCancelDeletesThePartialFileOverTls) {
    SecureFtpServer server(tree.Path("ftps"), "uploader", "s3cret pass", Tls(ca.server_pem, true));
    settings.upload_tls = UploadTls::Required;
    settings.tls_ca_file = ca.ca_file;
    Apply();
    const std::string local = tree.Write("support.zip", RandomBytes(50000));
    cancel_at_first = true;
    EXPECT_EQ(Upload(local, server.HostPort() + "/cancelled.zip"), 5);
    // Progress is reported per block of 2048 bytes: 2048 * 100 / 50000 is 4.096, rounded to 4. No
    // second report may follow the cancel.
    EXPECT_THAT(progress, ElementsAre(4));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("ftps/cancelled.zip")));
}

// The server breaks both connections after 60000 bytes of the first upload; the next
// attempt asks for the size, appends the rest and the file arrives whole.
TEST_F(SecureUploadTest, ABrokenUploadResumesFromTheServersSize) {
    // The same course runs in clear text and over TLS, with folder, log and server of its own each
    // time, so the log counts start from zero.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "FTPS" : "FTP");
        const std::string folder = tls ? "resume-tls" : "resume";
        const std::string log = tree.Path(folder + ".log");
        TransferServerOptions options;
        if (tls) options = Tls(ca.server_pem, true);
        options.drop_after = 60000;
        options.log = log;
        SecureFtpServer server(tree.Path(folder), "uploader", "s3cret pass", options);
        settings.upload_tls = tls ? UploadTls::Required : UploadTls::Off;
        settings.tls_ca_file = ca.ca_file;
        Apply();
        const std::string content = RandomBytes(300000, 11);
        const std::string local = tree.Write(folder + ".zip", content);

        platform::UploadAttempt attempt;
        // Status 3 is a failed transfer after the login. The attempt now holds what was sent and
        // its SHA-256, which the later calls need, so the same object is passed on.
        EXPECT_EQ(Upload(local, server.HostPort() + "/big.zip", attempt), 3);
        EXPECT_TRUE(attempt.transient);
        const auto first = ReadUploadLog(log, 1);
        ASSERT_THAT(first, SizeIs(1));
        EXPECT_EQ(first[0].command, "STOR");
        const long arrived = first[0].bytes;
        // The server may take more than 60000 bytes before the break shows, so the count is a
        // range. It has to stay below the full size, or there would be no rest to send.
        ASSERT_GE(arrived, 60000);
        ASSERT_LT(arrived, 300000);
        // What was sent is what the server holds, not what was handed to the connection.
        EXPECT_EQ(attempt.sent, arrived);

        // A try while the server is out of reach keeps what the broken one sent.
        const platform::UploadAttempt broken = attempt;
        // Nothing listens on this port, so the connection fails with status 2 before any byte is
        // sent. Were the attempt reset here, the next upload could not resume.
        EXPECT_EQ(Upload(local, "127.0.0.1:" + std::to_string(ClosedPort()) + "/big.zip", attempt), 2);
        EXPECT_TRUE(attempt.transient);
        EXPECT_EQ(attempt.sent, broken.sent);
        EXPECT_EQ(attempt.sent_sha256, broken.sent_sha256);

        EXPECT_EQ(Upload(local, server.HostPort() + "/big.zip", attempt), 0);
        // The offset has to be the server's count from the first log entry. If 61440 bytes
        // arrived, the second entry is an APPE of 300000 - 61440 = 238560 bytes.
        EXPECT_EQ(attempt.resumed_from, arrived);
        EXPECT_EQ(ReadFileBytes(tree.Path(folder + "/big.zip")), content);
        const auto both = ReadUploadLog(log, 2);
        ASSERT_THAT(both, SizeIs(2));
        EXPECT_EQ(both[1].command, "APPE");
        EXPECT_EQ(both[1].bytes, 300000 - arrived);  // only the rest went the second time
        // Progress goes on from the resumed per cent.
        ASSERT_FALSE(progress.empty());
        // The first report comes after one more block of 2048 bytes. With 61440 bytes already
        // there it is 63488 * 100 / 300000 = 21.16, so 21 and not 1.
        EXPECT_EQ(progress.front(),
                  static_cast<std::int16_t>(std::lround(static_cast<double>(arrived + 2048) * 100.0 / 300000.0)));
        EXPECT_EQ(progress.back(), 100);
    }
}

// A server's part that is not what this machine sent (grown by other bytes, cut, or other
// bytes of the same size, which the server's HASH tells) is not resumed: the upload
// starts over and the file arrives whole.
TEST_F(SecureUploadTest, ARemotePartThatIsNotWhatWasSentStartsOver) {
    const std::string log = tree.Path("foreign.log");
    SecureFtpServer server(tree.Path("foreign"), "uploader", "s3cret pass",
                           {"", false, 60000, log});
    const std::string content = RandomBytes(300000, 9);
    const std::string local = tree.Write("support.zip", content);
    platform::UploadAttempt attempt;
    // Breaks off once to leave a real part at the server and a filled attempt. The later uploads
    // to this server run to the end.
    EXPECT_EQ(Upload(local, server.HostPort() + "/f.zip", attempt), 3);
    ASSERT_THAT(ReadUploadLog(log, 1), SizeIs(1));
    const std::string part = ReadFileBytes(tree.Path("foreign/f.zip"));
    // The part on disk has to match the attempt exactly, since the rows below are built as small
    // changes to it.
    ASSERT_EQ(static_cast<std::int64_t>(part.size()), attempt.sent);

    // The first three rows differ from the sent part in size: one byte more, 5000 more, 1000
    // fewer. The last has the right size, so the size alone would let it through.
    struct Case {
        const char* what;
        std::string remote;
    } cases[] = {
        {"grown by one foreign byte", part + "x"},
        {"grown by foreign bytes", part + RandomBytes(5000, 1)},
        {"cut short", part.substr(0, part.size() - 1000)},
        {"other bytes of the same size", RandomBytes(part.size(), 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes straight into the server's folder, as if someone else had changed the part
        // between the two attempts.
        tree.Write("foreign/f.zip", c.remote);
        // A copy, because the upload changes the attempt it is given; each row has to start from
        // the same broken one.
        platform::UploadAttempt again = attempt;
        EXPECT_EQ(Upload(local, server.HostPort() + "/f.zip", again), 0);
        EXPECT_EQ(again.resumed_from, 0);
        // STOR replaces the remote file from its first byte, where a resume would show as APPE.
        // The content check then proves that nothing of the foreign part is left.
        EXPECT_EQ(ReadUploadLog(log).back().command, "STOR");
        EXPECT_EQ(ReadFileBytes(tree.Path("foreign/f.zip")), content);
    }
}

TEST_F(SecureUploadTest, OnlyFailuresThatMayPassAreMarkedSo) {
    FtpServer ftp(tree.Path("ftp"), "uploader", "s3cret pass", {"locked"});
    SilentServer silent;
    // The silent server accepts and says nothing, so its row lasts until the stall limit; one
    // second keeps the test short.
    settings.stall_timeout = 1;
    Apply();
    const std::string local = tree.Write("support.zip", RandomBytes(5000));
    // The status does not tell whether a retry makes sense: 2 stands for a wrong password as well
    // as for a closed port. What the server refused is lasting, while no connection or no answer
    // may pass.
    struct Case {
        std::string location;
        std::string password;
        std::int32_t result;
        bool transient;
    } cases[] = {
        {ftp.HostPort() + "/x.zip", "wrong", 2, false},
        {ftp.HostPort() + "/locked/x.zip", "s3cret pass", 3, false},
        {"127.0.0.1:" + std::to_string(ClosedPort()) + "/x.zip", "s3cret pass", 2, true},
        {silent.HostPort() + "/x.zip", "s3cret pass", 2, true},
    };
    for (const auto& c : cases) {
        platform::UploadAttempt attempt;
        EXPECT_EQ(Upload(local, c.location, attempt, c.password), c.result) << c.location;
        EXPECT_EQ(attempt.transient, c.transient) << c.location;
    }
}

TEST_F(SecureUploadTest, AChangedLocalFileStartsOver) {
    const std::string log = tree.Path("changed.log");
    SecureFtpServer server(tree.Path("changed"), "uploader", "s3cret pass",
                           {"", false, 60000, log});
    const std::string local = tree.Write("support.zip", RandomBytes(200000, 3));
    // A fixed time, so that the first row below can have exactly the size and time of the first
    // upload.
    SetModified(local, 1600000000);
    platform::UploadAttempt attempt;
    EXPECT_EQ(Upload(local, server.HostPort() + "/f.zip", attempt), 3);
    // Without a part that was sent there would be nothing to resume, and starting over would prove
    // nothing.
    ASSERT_GT(attempt.sent, 0);

    // Size, time and content are changed one at a time where possible. In the second row the bytes
    // are the same and the time is 100 seconds later, which is already enough to start over.
    struct Case {
        const char* what;
        std::string content;
        long modified;
    } cases[] = {
        // The same size and time but other bytes: only the SHA-256 of the part tells.
        {"other bytes", RandomBytes(200000, 4), 1600000000},
        {"another time", RandomBytes(200000, 3), 1600000100},
        {"another size", RandomBytes(200001, 3), 1600000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("support.zip", c.content);
        // Has to follow the write, which sets the modification time to now.
        SetModified(local, c.modified);
        platform::UploadAttempt again = attempt;
        EXPECT_EQ(Upload(local, server.HostPort() + "/f.zip", again), 0);
        EXPECT_EQ(again.resumed_from, 0);
        EXPECT_EQ(ReadFileBytes(tree.Path("changed/f.zip")), c.content);
        EXPECT_EQ(ReadUploadLog(log).back().command, "STOR");
        // Shows the start from zero: 2048 * 100 / 200000 is 1.024, so 1. A resume after 60000
        // bytes would begin with 62048 * 100 / 200000, that is 31.
        EXPECT_EQ(progress.front(), 1);
    }
}

// Takes over Upload() and the progress list from the FTP tests, so the same checks run against an
// SFTP server. The scheme in the location is what selects the protocol.
class SftpUploadTest : public SecureUploadTest {
protected:
    SftpUploadTest()
        : known_hosts(tree.Path("known_hosts")),
          sftp(tree.Path("sftp"), "uploader", "s3cret pass", tree.Path("host_key"), known_hosts,
               {"", false, 0, tree.Path("sftp.log")}, tree.Path("sftp-auth.log")) {
        // The tests upload into this folder. A missing folder is an error for the upload, as the
        // refusal test checks.
        std::filesystem::create_directories(tree.Path("sftp/incoming"));
        settings.upload_known_hosts = known_hosts;
        Apply();
    }
    std::string Location(const std::string& path) const {
        return "sftp://" + sftp.HostPort() + "/" + path;
    }
    // The passwords that reached the server, a line each.
    std::string PasswordsSent() const {
        // A log that does not exist counts as no password sent, so a test can compare with an
        // empty string before the first login.
        const std::string log = tree.Path("sftp-auth.log");
        return std::filesystem::exists(log) ? ReadFileBytes(log) : "";
    }

    // Has to stay above sftp: members are built in the order of their declaration, and the
    // server's constructor is given this path.
    std::string known_hosts;
    SftpServer sftp;
};

TEST_F(SftpUploadTest, SendsTheFileWithTheSameProgressAsFtp) {
    const std::string content = RandomBytes(5000);
    const std::string local = tree.Write("support.zip", content);
    EXPECT_EQ(Upload(local, Location("incoming/AB12_x_20100811_153012.zip")), 0);
    // Blocks of 2048 bytes out of 5000: 40.96 and 81.92 are rounded to 41 and 82, and the short
    // last block ends at 100.
    EXPECT_THAT(progress, ElementsAre(41, 82, 100));
    EXPECT_EQ(ReadFileBytes(tree.Path("sftp/incoming/AB12_x_20100811_153012.zip")), content);
    // The scheme in any case; the upload login as for FTP.
    EXPECT_EQ(Upload(local, "SFTP://" + sftp.HostPort() + "/incoming/b.zip"), 0);
    EXPECT_EQ(ReadFileBytes(tree.Path("sftp/incoming/b.zip")), content);
}

TEST_F(SftpUploadTest, RefusalsGiveTheStatusesOfFtp) {
    const std::string local = tree.Write("support.zip", RandomBytes(5000));
    platform::UploadAttempt attempt;
    // A refused login or folder does not pass by itself; no server does.
    EXPECT_EQ(Upload(local, Location("incoming/x.zip"), attempt, "wrong"), 2);
    EXPECT_FALSE(attempt.transient);
    EXPECT_EQ(Upload(local, Location("no/such/folder/x.zip"), attempt), 3);
    EXPECT_FALSE(attempt.transient);
    // A local file that cannot be found has a status of its own, 4, apart from the statuses for
    // the login and the remote folder.
    EXPECT_EQ(Upload(tree.Path("missing.zip"), Location("incoming/m.zip"), attempt), 4);
    // The ftps scheme is not taken as another way to write sftp: the upload ends with status 2,
    // although an SFTP server listens at that address.
    EXPECT_EQ(Upload(local, "ftps://" + sftp.HostPort() + "/incoming/x.zip", attempt), 2);
    EXPECT_EQ(Upload(local, "sftp://" + std::string("127.0.0.1:") + std::to_string(ClosedPort()) +
                                "/x.zip", attempt),
              2);
    EXPECT_TRUE(attempt.transient);
}

TEST_F(SftpUploadTest, AHostKeyThatIsNotTheKnownOneIsRefused) {
    const std::string local = tree.Write("support.zip", RandomBytes(5000));
    // Another server's key under this server's name.
    SftpServer other(tree.Path("other"), "uploader", "s3cret pass", tree.Path("other_key"),
                     tree.Path("other_known_hosts"));
    const std::string other_line = ReadFileBytes(tree.Path("other_known_hosts"));
    const std::string name = "[127.0.0.1]:" + sftp.HostPort().substr(10);
    // Everything from the first blank on is the key type and the key, so this line pairs the right
    // name with the other server's key.
    const std::string wrong = name + other_line.substr(other_line.find(' '));
    const std::string right = ReadFileBytes(known_hosts);
    // ssh-keygen -H replaces the host names in the file by hashes, in place; the file is then read
    // back.
    const std::string hashed = [&] {
        tree.Write("hashed_known_hosts", right);
        RunCommand("ssh-keygen -H -f " + ShellQuote(tree.Path("hashed_known_hosts")) + " >/dev/null 2>&1");
        return ReadFileBytes(tree.Path("hashed_known_hosts"));
    }();
    // Hashed names begin with |1|. If ssh-keygen is missing or fails, the line is still in plain
    // form and the rows for hashed names would test the wrong thing, so the test ends here.
    ASSERT_EQ(hashed.rfind("|1|", 0), 0u);
    // Begins with a blank so that it can be put behind a plain or a hashed name to make a whole
    // line.
    const std::string ed25519 =
        " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n";
    const std::string revoked = "the server's host key is marked @revoked in the known_hosts file";
    const std::string other_type =
        "the known_hosts file lists another type of key for the server (ssh-ed25519), not the "
        "ssh-rsa key that it offers";
    // The rows differ in the content of the known_hosts file and in the reason given. In the row
    // for any host, the name before the first blank is replaced by a star and the normal line
    // follows, so that revoking has to win over listing.
    struct Case {
        const char* what;
        std::string known_hosts;
        std::string detail;
    } cases[] = {
        {"another key", wrong, "the server's host key is not the one in the known_hosts file"},
        {"not listed", "", "the server's host key is not in the known_hosts file"},
        // As OpenSSH: a revoked key is never taken, even where a line lists it too.
        {"revoked", "@revoked " + right, revoked},
        {"revoked and listed", right + "@revoked " + right, revoked},
        {"revoked for any host", "@revoked *" + right.substr(right.find(' ')) + right, revoked},
        {"another type", name + ed25519, other_type},
        {"another type, hashed name", hashed.substr(0, hashed.find(' ')) + ed25519, other_type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the file at the path already set in the settings, so no Apply() is needed
        // between the rows.
        tree.Write("known_hosts", c.known_hosts);
        platform::UploadAttempt attempt;
        EXPECT_EQ(Upload(local, Location("incoming/x.zip"), attempt), 2);
        EXPECT_EQ(attempt.detail, c.detail);
        EXPECT_FALSE(attempt.transient);
        EXPECT_FALSE(std::filesystem::exists(tree.Path("sftp/incoming/x.zip")));
        // Refused before the login: the password never left.
        EXPECT_EQ(PasswordsSent(), "");
    }
    // A line with the key and no marker is taken, hashed or not.
    for (const std::string& listed : {right, hashed}) {
        tree.Write("known_hosts", listed);
        EXPECT_EQ(Upload(local, Location("incoming/ok.zip")), 0);
    }
    // One line for each of the two accepted uploads. The count also confirms that the log does
    // record passwords, without which the empty results above would mean little.
    EXPECT_EQ(PasswordsSent(), "PASSWORD uploader\nPASSWORD uploader\n");
    // A file that does not exist is treated like one without the server: the upload is refused and
    // the key is not accepted on first sight.
    settings.upload_known_hosts = tree.Path("no-such-file");
    Apply();
    platform::UploadAttempt attempt;
    EXPECT_EQ(Upload(local, Location("incoming/x.zip"), attempt), 2);
    EXPECT_EQ(attempt.detail, "the server's host key is not in the known_hosts file");
}

TEST_F(SftpUploadTest, ACancelDeletesThePartialFile) {
    const std::string local = tree.Write("support.zip", RandomBytes(50000));
    cancel_at_first = true;
    // Status 5 as for a cancel over FTP, and the part already written has to be gone from the
    // server.
    EXPECT_EQ(Upload(local, Location("incoming/cancelled.zip")), 5);
    EXPECT_THAT(progress, ElementsAre(4));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("sftp/incoming/cancelled.zip")));
}

// An upload under a name that must be new never replaces a file the server holds, by SFTP
// as by FTP; a free name is uploaded as usual.
TEST_F(SftpUploadTest, AFreshNameThatTheServerHoldsIsLeftAlone) {
    FtpServer ftp(tree.Path("ftp"), "uploader", "s3cret pass");
    // Puts the file into the server's folder directly, so that the name is taken before any
    // upload.
    tree.Write("ftp/held.zip", "another upload");
    tree.Write("sftp/incoming/held.zip", "another upload");
    const std::string local = tree.Write("support.zip", RandomBytes(5000));
    struct Case {
        std::string location;
        std::string folder;
    } cases[] = {
        {ftp.HostPort() + "/", "ftp/"},
        {Location("incoming/"), "sftp/incoming/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        for (const char* name : {"held.zip", "free.zip"}) {
            platform::UploadAttempt attempt;
            // Tells the upload that the name must not exist yet. Without it an upload may replace
            // the remote file, as the tests that start over rely on.
            attempt.fresh_name = true;
            const bool held = std::string(name) == "held.zip";
            EXPECT_EQ(Upload(local, c.location + name, attempt), held ? 3 : 0) << name;
            // Status 3 is shared with other transfer failures; name_taken is what lets a caller
            // tell a held name from those and choose another.
            EXPECT_EQ(attempt.name_taken, held) << name;
            // The held file keeps its old content. The free one is compared with
            // RandomBytes(5000), which gives the same bytes as the local file because the seed is
            // the same.
            EXPECT_EQ(ReadFileBytes(tree.Path(c.folder + name)),
                      held ? "another upload" : RandomBytes(5000))
                << name;
        }
    }
}

TEST_F(SftpUploadTest, ABrokenUploadResumesAtTheOffset) {
    const std::string log = tree.Path("drop.log");
    SftpServer dropping(tree.Path("drop"), "uploader", "s3cret pass", tree.Path("drop_key"),
                        tree.Path("drop_known_hosts"), {"", false, 60000, log});
    // This server has a host key of its own, so the settings must point to its known_hosts file;
    // with the fixture's file the key would be refused before the login.
    settings.upload_known_hosts = tree.Path("drop_known_hosts");
    Apply();
    const std::string content = RandomBytes(300000, 5);
    const std::string local = tree.Write("support.zip", content);
    const std::string location = "sftp://" + dropping.HostPort() + "/big.zip";
    platform::UploadAttempt attempt;
    EXPECT_EQ(Upload(local, location, attempt), 3);
    EXPECT_TRUE(attempt.transient);
    ASSERT_GT(attempt.sent, 0);
    // What arrived is known once the server has closed the file: it may still be writing
    // what came before the break when the client already gave up.
    const auto first = ReadUploadLog(log, 1);
    ASSERT_THAT(first, SizeIs(1));
    EXPECT_EQ(first[0].command, "WRITE");
    const long arrived = first[0].bytes;
    ASSERT_GE(arrived, 60000);
    ASSERT_LT(arrived, 300000);

    EXPECT_EQ(Upload(local, location, attempt), 0);
    // The offset is compared with the server's log and not with attempt.sent, which is checked
    // above just for being more than zero.
    EXPECT_EQ(attempt.resumed_from, arrived);
    EXPECT_EQ(ReadFileBytes(tree.Path("drop/big.zip")), content);
    const auto both = ReadUploadLog(log, 2);
    ASSERT_THAT(both, SizeIs(2));
    // The first upload is logged as WRITE and the resumed one as APPEND. Its byte count shows that
    // the part already there was not sent again.
    EXPECT_EQ(both[1].command, "APPEND");
    EXPECT_EQ(both[1].bytes, 300000 - arrived);
}

class SecureMailTest : public EnvTest {
protected:
    SecureMailTest() : ca(tree.Path("ca")) {}

    // The message is the same for each case apart from the server, so a different outcome comes
    // from the settings and the server, not from the mail.
    platform::MailMessage Message(const std::string& server) const {
        platform::MailMessage m;
        m.sender_name = "Ada Lovelace";
        m.sender_address = "ada@example.com";
        m.server = server;
        m.recipient_name = "Support Staff";
        m.recipient_address = "support@tarnwell.example";
        m.subject = "[123] New Support File";
        m.body = "<html><body>\r\nhello\r\n</body></html>\r\n";
        return m;
    }

    TestCa ca;
};

TEST_F(SecureMailTest, StartTlsAndSmtpsWithAuth) {
    SmtpServer starttls(tree.Path("starttls"), SmtpServerOptions{ca.server_pem, false, "mailer", "m@il pass"});
    SmtpServer smtps(tree.Path("smtps"), SmtpServerOptions{ca.server_pem, true, "mailer", "m@il pass"});
    SmtpServer plain(tree.Path("plain"), SmtpServerOptions{});
    // An empty user means no login. The rows cover both ways to TLS, a refused or absent login, an
    // unknown CA, a server without STARTTLS, and a login without TLS, which must fail although the
    // plain server accepts mail.
    struct Case {
        const char* what;
        MailTls mode;
        const SmtpServer* server;
        std::string ca_file;
        const char* user;
        const char* password;
        bool sent;
    } cases[] = {
        {"starttls", MailTls::StartTls, &starttls, ca.ca_file, "mailer", "m@il pass", true},
        {"smtps", MailTls::Smtps, &smtps, ca.ca_file, "mailer", "m@il pass", true},
        {"wrong password", MailTls::StartTls, &starttls, ca.ca_file, "mailer", "nope", false},
        {"no login", MailTls::StartTls, &starttls, ca.ca_file, "", "", false},
        {"unknown CA", MailTls::StartTls, &starttls, "", "mailer", "m@il pass", false},
        {"plain server", MailTls::StartTls, &plain, ca.ca_file, "", "", false},
        // A login is never sent in the clear: nothing leaves.
        {"login without TLS", MailTls::Off, &plain, "", "mailer", "m@il pass", false},
        {"plain as today", MailTls::Off, &plain, "", "", "", true},
    };
    bool unchecked = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain server shows no certificate, so its rows with an empty CA file can run here
        // too; the unknown CA row is the one left out.
        if (UnderWine() && c.ca_file.empty() && c.server != &plain) {
            unchecked = true;
            continue;
        }
        settings.mail_tls = c.mode;
        settings.tls_ca_file = c.ca_file;
        // Set in every row, empty values included, so that no login is carried over from the row
        // before.
        settings.mail_user_name = c.user;
        settings.mail_password = c.password;
        Apply();
        // The servers live through all rows and keep their mails, so each row compares with the
        // count before its own send.
        const auto before = c.server->Messages().size();
        EXPECT_EQ(platform::SendMail(Message(c.server->HostPort())), c.sent);
        const auto envelopes = c.server->Envelopes();
        // One more when the mail was sent and none otherwise, so a failed send may not leave a
        // partial envelope. ASSERT protects the back() below from an empty list.
        ASSERT_EQ(envelopes.size(), before + (c.sent ? 1 : 0));
        if (c.sent && c.user[0] != '\0') {
            // The login has to come before the sender and the recipient in the same session.
            EXPECT_EQ(envelopes.back(), "AUTH mailer\nMAIL FROM:<ada@example.com>\n"
                                        "RCPT TO:<support@tarnwell.example>\n");
        }
    }
    if (unchecked) GTEST_SKIP() << kWineChecksNoCertificateWithoutCaFile;
}

}  // namespace
}  // namespace twsupport::test
