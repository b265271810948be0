// The command-line host's transmit, can-upload and config verbs against real servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/test_env.h"
#include "support/test_servers.h"
#include "support/zip_writing.h"

// Drives the built command-line program as a separate process against HTTP, FTP and mail servers
// that each test starts, and judges it by exit status, output, uploaded files and received mails.
// The fixture writes a support configuration that points at those servers and an environment that
// keeps the program's folders inside the test tree. A test changes either of them, builds
// arguments with Transmit, starts the program with Run and then looks at Uploaded and the mail
// server's messages. What must last from one run to the next, such as stored details or outbox
// items, goes through files, as each run is a new process.
extern char** environ;

namespace twsupport::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;

// One constant serves as the FTP server's password, as the value in the program's environment and
// as the text that must not turn up in the output.
constexpr const char* kPassword = "cli-Secret-42";

struct Result {
    // Stays -1 until a run fills it; no test here expects that value.
    int status = -1;
    std::string out;
    std::string err;
};

class CliTest : public EnvTest {
protected:
    // The servers start in the initialiser list, because the body writes their host and port into
    // the configuration and the environment. The tree comes from the base class, so it exists
    // before them.
    CliTest()
        : http(tree.Path("www"), tree.Path("http.log")),
          ftp(tree.Path("ftp"), "uploader", kPassword),
          smtp(tree.Path("mail")) {
        // The folder must match supportfile.location.demo below. It is made in advance also
        // because Uploaded iterates over it, and that throws when the folder is missing.
        std::filesystem::create_directories(tree.Path("ftp/incoming/demo"));
        // Tests that need another limit or server put lines ahead of this text or replace a part
        // of it, and write the file again. The block lists hold BAD1 and a pattern for a whole
        // mail domain.
        tree.Write("www/support/support.cfg",
                   "supportfile.server.ftp=" + ftp.HostPort() + "/\n"
                   "supportfile.location.demo=incoming/demo/\n"
                   "supportfile.locationurl.demo=http://files.example/demo/\n"
                   "supportfile.limits.warning=1000000\n"
                   "SupportFile.Server.Email=" + smtp.HostPort() + "\n"
                   "supportfile.UploadNotify.EmailAddress=staff@tarnwell.example\n"
                   "supportfile.UploadNotify.EmailName=Support Staff\n"
                   "blocked.twquids=BAD1\n"
                   "blocked.emailaddresses=*@blocked.example\n");
        // Run reads this map at each call, so a test changes a setting for its later runs by
        // assigning to a key. The fixture is built anew for each test, so such a change does not
        // reach the next one.
        env = {
            {"XDG_CONFIG_HOME", tree.Path("xdg-config")},
            {"TWSUPPORT_REGISTRY", settings.registry},
            {"TWSUPPORT_USER_APPDATA", settings.user_appdata},
            {"TWSUPPORT_COMMON_APPDATA", settings.common_appdata},
            {"TWSUPPORT_LIBRARY_DIR", settings.library_dir},
            {"TWSUPPORT_TEMP_DIR", settings.temp_dir},
            {"TWSUPPORT_STATE_DIR", settings.state_dir},
            {"TWSUPPORT_CONNECT_TIMEOUT", "5"},
            {"TWSUPPORT_STALL_TIMEOUT", "5"},
            {"TWSUPPORT_UPLOAD_USER_NAME", "uploader"},
            {"TWSUPPORT_UPLOAD_PASSWORD", kPassword},
            {"TWSUPPORT_UPLOAD_LOGIN_HOSTS", "127.0.0.1"},
        };
        support_file = tree.Path("support.zip");
        // At 5000 bytes the file is far below the warning limit of 1000000, and several tests
        // count on that exact size in messages, percentages and lists.
        WriteSupportFileOfSize(support_file, "Contact Name: Ada\r\n", 5000);
    }

    std::string ConfigUrl() const { return http.Url("/support/support.cfg"); }

    // Builds one shell command: env with the settings, the program, the arguments, the
    // redirections. Standard error goes to a file so that the two streams can be checked apart.
    // Input comes from /dev/null, so a question to the user finds nobody to answer it.
    Result Run(const std::vector<std::string>& args) const {
        std::string command = "env";
        // The values are quoted but the names are not, so a key must be a plain variable name.
        for (const auto& [k, v] : env) command += " " + k + "=" + ShellQuote(v);
        command += " " + ShellQuote(TWSUPPORT_CLI_PATH);
        for (const auto& a : args) command += " " + ShellQuote(a);
        const std::string err_file = tree.Path("stderr.txt");
        command += " 2>" + ShellQuote(err_file) + " </dev/null";
        Result r;
        r.status = RunCommand(command, &r.out);
        // Read straight after the command ends, since the next Run writes over the same file.
        r.err = ReadFileBytes(err_file);
        return r;
    }

    // Returns a complete set of arguments that is accepted as it stands, changed by extra. With
    // {"--product", "nosuchproduct"} the value demo is replaced; with {"--queue", "--customer-id",
    // "SECOND"} the flag is added at the end and CUST-7 becomes SECOND. The support file stays at
    // index 1, which one test relies on.
    std::vector<std::string> Transmit(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"transmit", support_file, "--customer-id", "CUST-7",
                                         "--product", "demo", "--config-url", ConfigUrl(),
                                         "--email", "ada@example.com", "--name", "Ada Lovelace"};
        // An option given again replaces its value: each takes one.
        for (std::size_t i = 0; i < extra.size(); ++i) {
            // Looks through what has been built so far, so an option that was added from extra can
            // be replaced by a later one too.
            const auto at = std::find(args.begin(), args.end(), extra[i]);
            // A replacement needs an option that is already there and a value after it on both
            // sides; anything else, such as -v or --yes, is added as it is. The inner ++i steps
            // over the value, which would otherwise be added a second time.
            if (extra[i].rfind("--", 0) == 0 && at != args.end() && at + 1 != args.end() &&
                i + 1 < extra.size()) {
                *(at + 1) = extra[++i];
            } else {
                args.push_back(extra[i]);
            }
        }
        return args;
    }

    // Lists whatever lies in the FTP folder, a half-sent file included, so an empty result means
    // that nothing was left there. The order of the names is not defined, and callers compare
    // counts or sets or take the single name.
    std::vector<std::string> Uploaded() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path("ftp/incoming/demo"))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    HttpServer http;
    FtpServer ftp;
    SmtpServer smtp;
    std::map<std::string, std::string> env;
    std::string support_file;
};

TEST_F(CliTest, TransmitSendsTheFileAndTheMailWithPlainProgressLines) {
    const Result r = Run(Transmit({"--support-id", "777", "--product-data", "v2.1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Sent " + support_file + " to " + ftp.HostPort() +
                                 "/incoming/demo/; the support staff have been told."));
    // The figures fit steps of 2048 bytes, rounded to the nearest: 2048 of 5000 is 40.96%, 4096 is
    // 81.92%, and the rest makes 100%. Cutting off the fraction would give 40 and 81.
    EXPECT_THAT(r.err, HasSubstr("Uploading: 41%\nUploading: 82%\nUploading: 100%\n"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPassword)));
    ASSERT_THAT(Uploaded(), SizeIs(1));
    // The remote name is built from the customer ID, the product data and the time. Hyphen and dot
    // are dropped on the way: CUST-7 becomes CUST7 and v2.1 becomes v21.
    EXPECT_THAT(Uploaded()[0], MatchesRegex("CUST7_v21_20[0-9]{6}_[0-9]{6}\\.zip"));
    EXPECT_EQ(ReadFileBytes(tree.Path("ftp/incoming/demo/" + Uploaded()[0])), ReadFileBytes(support_file));
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("Subject: [777] New Support File\r\n"));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("From: \"Ada Lovelace\" <ada@example.com>\r\n"));
}

TEST_F(CliTest, TransmitUsesTheStoredDetails) {
    Result r = Run({"details", "--name", "Grace Hopper", "--email", "grace@example.com"});
    ASSERT_EQ(r.status, 0) << r.err;
    // No --name or --email here, so the sender in the mail can come only from what the details
    // verb stored in the run before. The arguments are spelt out because Transmit would add both.
    r = Run({"transmit", support_file, "--customer-id", "C9", "--product", "demo", "--config-url",
             ConfigUrl()});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("From: \"Grace Hopper\" <grace@example.com>\r\n"));
}

TEST_F(CliTest, AFileAboveTheWarningSizeGoesWithANoteWhenNobodyCanBeAsked) {
    const std::string served = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // The new limit goes in front, while the served text still holds the same key with 1000000.
    // The first line has to win, or the file of 5000 bytes would raise no warning.
    tree.Write("www/support/support.cfg", "supportfile.limits.warning=1000\n" + served);
    const Result r = Run(Transmit());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("The support file is larger than 1000 bytes"));
    EXPECT_THAT(r.err, HasSubstr("Sent, as nobody can be asked."));
    EXPECT_THAT(Uploaded(), SizeIs(1));
    // --yes skips the question, and says so.
    const Result yes = Run(Transmit({"--yes"}));
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_THAT(yes.err, HasSubstr("warned. Sent without asking, as --yes says."));
}

TEST_F(CliTest, TransmitRefusesWhatACarefulHostWouldQuestion) {
    const std::string served = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // The limit of 4000 is below the file's 5000 bytes. It has a file of its own on the server, so
    // the case with the unknown product still gets the ordinary configuration.
    tree.Write("www/limited.cfg", "supportfile.limits.max=4000\n" + served);
    const std::string log = tree.Write("app.log", "a plain log, not a support file\n");
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::string said;
    };
    // The last case adds --yes to show that it answers the warning but does not lift the maximum:
    // the status stays 10.
    const std::vector<Case> cases = {
        {{"--product", "nosuchproduct"}, 11,
         "the support configuration knows no product 'nosuchproduct'; nothing was sent (it knows demo)"},
        {{"--config-url", http.Url("/limited.cfg")}, 10,
         support_file + " has 5000 bytes, more than the 4000 that the support configuration allows"},
        {{"--yes", "--config-url", http.Url("/limited.cfg")}, 10, "more than the 4000"},
    };
    for (const auto& c : cases) {
        const Result r = Run(Transmit(c.extra));
        EXPECT_EQ(r.status, c.status) << c.said << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
    std::vector<std::string> plain = Transmit();
    // Index 1 is the FILE argument in what Transmit returns. The log exists and can be read, so
    // the refusal is about its content.
    plain[1] = log;
    // The second pass adds --queue to the same arguments. The status must be the same 65, so a
    // file of the wrong kind is refused for the outbox as it is for sending.
    for (const bool queue : {false, true}) {
        if (queue) plain.push_back("--queue");
        const Result r = Run(plain);
        EXPECT_EQ(r.status, 65) << r.err;
        EXPECT_THAT(r.err, HasSubstr(log + " is not a support file"));
    }
    // One check at the end covers all the runs above, as nothing empties the folder or the mail
    // server between them.
    EXPECT_THAT(Uploaded(), IsEmpty());
    EXPECT_THAT(smtp.Messages(), IsEmpty());
}

TEST_F(CliTest, VerboseShowsTheConversationButNeverThePassword) {
    const Result r = Run(Transmit({"-v"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The line break in front of each step makes sure that it begins a line of its own. The login
    // must show as "PASS ****", so the step is visible and the password is not.
    for (const std::string step : {"> GET /support/support.cfg HTTP/1.1", "> USER uploader", "> PASS ****",
                                   "< 230", "> STOR ", "> MAIL FROM:<", "> RCPT TO:<staff@tarnwell.example>"}) {
        EXPECT_THAT(r.err, HasSubstr("\n" + step)) << step;
    }
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPassword)));
    // Without -v the conversation must stay away altogether.
    EXPECT_THAT(Run(Transmit()).err, Not(HasSubstr("> USER")));
}

TEST_F(CliTest, TheMailCarriesTheSubjectWrittenInTheFile) {
    WriteSupportFileOfSize(support_file, "Contact Name: Ada\r\n[Subject]=It crashed\r\n", 5000);
    Result r = Run(Transmit({"--support-id", "777"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The file still holds its own subject line here, so the second mail shows that --subject goes
    // before it.
    r = Run(Transmit({"--support-id", "778", "--subject", "Given here"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_THAT(smtp.Messages(), SizeIs(2));
    EXPECT_THAT(smtp.Messages()[0], HasSubstr("Subject: [777] It crashed\r\n"));
    EXPECT_THAT(smtp.Messages()[1], HasSubstr("Subject: [778] Given here\r\n"));
}

TEST_F(CliTest, TransmitInTheBackgroundWaitsForTheOutcome) {
    const Result r = Run(Transmit({"--background"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // Checked as soon as the command returns: a program that left the upload to a process behind
    // it could exit 0 with the folder still empty.
    EXPECT_THAT(Uploaded(), SizeIs(1));
}

TEST_F(CliTest, TransmitExitsWithTheStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        // First: the later cases store an e-mail address.
        {{"transmit", support_file, "--customer-id", "C", "--product", "demo"}, 9,
         "your details hold no e-mail address"},
        {{"transmit", tree.Path("missing.zip"), "--customer-id", "C", "--product", "demo",
          "--email", "a@b.example"},
         8, "there is no support file of that name"},
        {{"transmit", support_file, "--customer-id", "", "--product", "demo"}, 7,
         "no customer ID: give one with --customer-id"},
        {{"transmit", support_file, "--customer-id", "C", "--email", "a@b.example"}, 11,
         "no product reference"},
        {{"transmit", support_file, "--customer-id", "C", "--email", "a@b.example", "--product",
          "demo", "--config-url", http.Url("/_404/support.cfg")},
         6, "The support configuration could not be had from"},
        {{"transmit", support_file}, 64, "--customer-id is required"},
    };
    // The cases run in array order in one environment, so a stored detail from one is seen by the
    // next. Most of them lack one thing each, and the message must name it.
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // Only the login is wrong now; the configuration can still be had. That sets status 2, no
    // connection to the support server, apart from status 6 above.
    env["TWSUPPORT_UPLOAD_PASSWORD"] = "wrong";
    const Result refused = Run(Transmit());
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("Could not connect to the support server"));
    EXPECT_THAT(Uploaded(), IsEmpty());

    // The file arrives but the mail is refused: the staff were not told, and the exit says so.
    env["TWSUPPORT_UPLOAD_PASSWORD"] = kPassword;
    SmtpServer refusing(tree.Path("refused"), true);
    std::string cfg = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // The address must be present in the text: with no match find gives npos, and replace throws
    // std::out_of_range. The refusing server takes the place of the fixture's mail server, and the
    // FTP line stays as it was.
    cfg.replace(cfg.find(smtp.HostPort()), smtp.HostPort().size(), refusing.HostPort());
    tree.Write("www/support/support.cfg", cfg);
    const Result unmailed = Run(Transmit());
    EXPECT_EQ(unmailed.status, 12) << unmailed.err;
    // The earlier runs left nothing, so the single file is the one from this run: it stays on the
    // server although the exit status is 12.
    EXPECT_THAT(Uploaded(), SizeIs(1));
}

TEST_F(CliTest, CtrlCCancelsTheUploadAndLeavesNoRemoteFile) {
    // A slow server, so that the upload is still running when the signal comes.
    FtpServer slow(tree.Path("slow"), "uploader", kPassword, {}, false, 200000);
    // The folder must exist for the upload, and for the is_empty check at the end, which throws on
    // a missing path.
    std::filesystem::create_directories(tree.Path("slow/in"));
    tree.Write("www/slow.cfg", "supportfile.server.ftp=" + slow.HostPort() + "/\n"
                               "supportfile.location.demo=in/\n");
    const std::string big = tree.Path("big.zip");
    // 20 * 1024 * 1024 is 20971520 bytes, which keeps the upload going on the slow server long
    // enough to be interrupted.
    WriteSupportFileOfSize(big, "Contact Name: Ada\r\n", 20 * 1024 * 1024);

    std::vector<std::string> args = {TWSUPPORT_CLI_PATH, "transmit", big, "--customer-id", "C1",
                                     "--product", "demo", "--config-url", http.Url("/slow.cfg"),
                                     "--email", "ada@example.com", "--yes"};
    std::vector<std::string> env_strings;
    // The program is started here without the shell and env command that Run uses, so its whole
    // environment has to be put together: what the test process has, then the fixture's settings.
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // "Uploading: " is how the progress lines begin, so it marks an upload that is under way. A
    // signal before that point would test a cancel with no remote file to remove.
    const InterruptedRun run = RunAndInterrupt(args, env_strings, "Uploading: ");
    // These two stop the test, because the exit status means nothing unless the signal was sent
    // and the program ended.
    ASSERT_TRUE(run.signalled) << run.err;
    ASSERT_TRUE(run.exited) << run.err;
    // 130 is 128 + 2, the shell's usual status for SIGINT. Here the program has to end by itself
    // with that number, after it has removed the remote file.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("The transmission was cancelled by the user"));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("slow/in")));
}

TEST_F(CliTest, CanUploadChecksTheBlockLists) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* message;
    } cases[] = {
        {{"--customer-id", "good", "--email", "ada@example.com"}, 0, "Uploads are allowed."},
        {{"--customer-id", "bad1", "--email", "ada@example.com"}, 14, "The customer ID is blocked."},
        {{"--customer-id", "good", "--email", "x@Blocked.example"}, 13,
         "The e-mail address is blocked."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"can-upload", support_file, "--config-url", ConfigUrl()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_THAT(r.out, HasSubstr(c.message));
    }
    // A configuration that cannot be had gives 6, so being unable to check the lists is not taken
    // for permission.
    const Result missing = Run({"can-upload", "--config-url", http.Url("/_404/x")});
    EXPECT_EQ(missing.status, 6);
}

TEST_F(CliTest, TransmitRefusesWhatTheBlockListsBlockAndUploadsNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"transmit", support_file, "--customer-id", "bad1", "--product", "demo", "--config-url",
          ConfigUrl(), "--email", "ada@example.com"},
         14,
         "the customer ID bad1 is blocked by the support configuration; nothing was sent"},
        {{"transmit", support_file, "--customer-id", "GOOD", "--product", "demo", "--config-url",
          ConfigUrl(), "--email", "x@blocked.example"},
         13,
         "the e-mail address x@blocked.example is blocked"},
    };
    // The first case has only a blocked customer ID and the second only a blocked address, so 14
    // and 13 can be told apart. Unlike can-upload, transmit gives its reason on standard error.
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // Looked at before the JSON run below, which does upload a file.
    EXPECT_THAT(Uploaded(), IsEmpty());
    EXPECT_THAT(smtp.Messages(), IsEmpty());

    // The final status as JSON.
    const Result r = Run(Transmit({"--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"status\": 0"));
    EXPECT_THAT(r.out, HasSubstr("\"told\": true"));
    // Under --json the sentence for people and the progress lines both go, so that a script gets
    // nothing but the object on standard output.
    EXPECT_THAT(r.out, Not(HasSubstr("Sent ")));
    EXPECT_THAT(r.err, Not(HasSubstr("Uploading")));
}

// The user hears how the staff were told when the notification address refused its
// certificate, and that an upload went without TLS.
TEST_F(CliTest, TransmitSaysWhatWentWithoutTlsAndHowTheStaffWereTold) {
    // Two authorities that know nothing of each other: the program is told to trust ca alone. The
    // mail server's certificate comes from ca and passes; the HTTPS server's comes from stranger
    // and has to fail.
    TestCa ca(tree.Path("ca"));
    TestCa stranger(tree.Path("stranger"));
    HttpServer https(tree.Path("www"), tree.Path("https.log"), stranger.server_pem);
    SmtpServer tls_mail(tree.Path("tls-mail"), SmtpServerOptions{ca.server_pem, false, "", ""});
    // Read once before the loop, so each case puts its lines in front of the same text and not on
    // top of the lines of the case before.
    const std::string served = ReadFileBytes(tree.Path("www/support/support.cfg"));
    env["TWSUPPORT_TLS_CA_FILE"] = ca.ca_file;
    struct Case {
        const char* what;
        std::string notify;
        const char* mail_tls;
        // The server that must receive exactly one more message in this case. Its address also
        // goes into the configuration.
        const SmtpServer* mail;
        const char* upload_tls;
        std::string out;
        std::string err;
    } cases[] = {
        {"refused certificate, plain mail", https.Url("/notify"), "off", &smtp, "off",
         "; the support staff were told by e-mail instead of the notification address (without TLS).\n",
         "twsupport transmit: the notification address could not be called: the server's "
         "certificate could not be verified\n"},
        {"refused certificate, mail with TLS", https.Url("/notify"), "starttls", &tls_mail, "off",
         "; the support staff were told by e-mail instead of the notification address (with TLS).\n",
         "the notification address could not be called: the server's certificate could not be "
         "verified"},
        {"upload without TLS", "", "off", &smtp, "try",
         "/incoming/demo/ without TLS; the support staff have been told.\n",
         "twsupport transmit: the upload server refused AUTH TLS, so the upload login and the "
         "support file went without TLS (upload_tls=try)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lines go ahead of the served text, which names the plain mail server under the same
        // key; the first must win for the TLS case to reach tls_mail. An empty URL, as in the last
        // case, leaves no address to call, and the staff are told by mail as usual.
        tree.Write("www/support/support.cfg", "supportfile.UploadNotify.URL=" + c.notify + "\n"
                                              "SupportFile.Server.Email=" + c.mail->HostPort() +
                                              "\n" + served);
        env["TWSUPPORT_MAIL_TLS"] = c.mail_tls;
        env["TWSUPPORT_UPLOAD_TLS"] = c.upload_tls;
        // The plain mail server serves two of the cases and keeps its messages, so the check is on
        // the growth and not on the total.
        const std::size_t mails = c.mail->Messages().size();
        const Result r = Run(Transmit());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_EQ(c.mail->Messages().size(), mails + 1);
    }
    // An item of the outbox is sent the same way and told the same.
    const Case& refused = cases[0];
    tree.Write("www/support/support.cfg", "supportfile.UploadNotify.URL=" + refused.notify + "\n" + served);
    // The loop ended with upload_tls at try, so both settings go back to those of the first case
    // before the item is queued.
    env["TWSUPPORT_MAIL_TLS"] = refused.mail_tls;
    env["TWSUPPORT_UPLOAD_TLS"] = refused.upload_tls;
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    ASSERT_EQ(Run(Transmit({"--queue"})).status, 0);
    // The item goes out in a second run. The warning now begins with "twsupport outbox:" and the
    // rest of the words are the same.
    const Result sent = Run({"outbox", "send"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr(refused.out));
    EXPECT_THAT(sent.err, HasSubstr("twsupport outbox: the notification address could not be called: "
                                    "the server's certificate could not be verified\n"));
}

TEST_F(CliTest, ConfigDownloadsShowsAndReadsTheCache) {
    Result r = Run({"config", "show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no support configuration is cached"));

    r = Run({"config", "download", "--config-url", ConfigUrl()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The path lies under the folder passed as TWSUPPORT_COMMON_APPDATA, so the cache belongs to
    // this test.
    const std::string cache = tree.Path("common/Tarnwell/Support File/TWSupport.cfg");
    EXPECT_THAT(r.out, HasSubstr("Downloaded " + ConfigUrl() + " to " + cache));

    // Asked in capitals while the file has the key in small letters: the lookup must ignore case.
    // The output is the bare value and a line break, ready for a script.
    r = Run({"config", "get", "SUPPORTFILE.LOCATION.DEMO"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "incoming/demo/\n");
    r = Run({"config", "show"});
    EXPECT_THAT(r.out, HasSubstr("supportfile.location.demo=incoming/demo/\nsupportfile.locationurl"));
    r = Run({"config", "where"});
    EXPECT_EQ(r.out, cache + "\n");

    // A failed download gives 2 under this verb, where transmit gives 6 for the same trouble. The
    // last step still gets an answer about the key and not about an empty cache, so the cached
    // copy has to survive the failure.
    r = Run({"config", "download", "--force", "--config-url", http.Url("/_404/support.cfg")});
    EXPECT_EQ(r.status, 2);
    r = Run({"config", "frobnicate"});
    EXPECT_EQ(r.status, 64);
    // A key that the configuration does not hold is said, with a non-zero status.
    r = Run({"config", "get", "no.such.key"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("has no no.such.key"));
}

}  // namespace
}  // namespace twsupport::test

namespace twsupport::test {
namespace {

// Under --json a failed run is one object too; each failure names its cause, in the JSON
// and on standard error.
TEST_F(CliTest, UnderJsonEveryFailureIsAnObjectThatNamesItsCause) {
    // A loopback port on which no listener is expected, so the attempt fails at once with a
    // refused connection and needs no network.
    const std::string refused_url = "http://127.0.0.1:1/support.cfg";
    // The meaning must match the JSON field in full. The message is looked for as a part, once in
    // the JSON and once on standard error, so the text around it may differ.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* meaning;
        std::string message;
    } cases[] = {
        {{"config", "show", "--json"}, 1, "nothing is cached", "no support configuration is cached"},
        {{"config", "where", "--json"}, 1, "nothing is cached", "no support configuration is cached"},
        {{"config", "bogus", "--json"}, 64, "usage error",
         "unknown subcommand 'bogus': give one of show, get, download, where"},
        {{"config", "download", "--json", "--config-url", refused_url}, 2,
         "the configuration could not be had (not found, or out of reach)",
         "could not be had from http://127.0.0.1:1/support.cfg: the connection was refused"},
        {{"transmit", "--json"}, 64, "usage error", "FILE is required"},
        {{"nosuchverb", "--json"}, 64, "usage error", "unknown verb 'nosuchverb'"},
        {{"transmit", tree.Path("ftp"), "--customer-id", "C", "--product", "demo", "--email",
          "a@b.example", "--json"},
         65, "not a support file", "ftp is a folder, not a support file"},
        {{"outbox", "drop", "nosuch", "--json"}, 8, "no such item in the outbox",
         "there is no item nosuch in the outbox"},
        {{"registry", "get", "HKCU/Software/Nothing", "x", "--json"}, 1,
         "the key or value is not there, or the store could not be used",
         "no key HKEY_CURRENT_USER\\Software\\Nothing"},
        {{"save", support_file, tree.Path("new/x.zip"), "--json"}, 1, "not saved",
         "the folder " + tree.Path("new") + " does not exist; give --yes to create it"},
        {{"save", support_file, "/proc/version", "--yes", "--json"}, 1, "not saved",
         "the folder /proc takes no new files (No such file or directory)"},
        {{"save", tree.Path("ftp"), tree.Path("x.zip"), "--json"}, 1, "not saved",
         "ftp is a folder, not a support file"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        // Reads args[1], so each case needs at least two arguments.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // The false turns off exceptions: text that is not JSON gives a discarded value, the
        // is_object check fails, and the output is shown.
        const auto json = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << r.out;
        EXPECT_EQ(json["failure"]["exit"], c.status) << r.out;
        EXPECT_EQ(json["failure"]["meaning"], c.meaning) << r.out;
        EXPECT_THAT(json["failure"]["message"].get<std::string>(), HasSubstr(c.message));
    }
    // Without --json the same words, and nothing on standard output.
    const Result bogus = Run({"config", "bogus"});
    EXPECT_EQ(bogus.status, 64);
    EXPECT_THAT(bogus.err, HasSubstr("give one of show, get, download, where"));
    EXPECT_THAT(bogus.out, IsEmpty());
}

TEST_F(CliTest, QueuedAndSentUnderJsonWithTheCausesOfFailures) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    Result r = Run(Transmit({"--queue", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto json = nlohmann::json::parse(r.out);
    // With the default "" a missing ID shows up as a failed match on the next line and not as an
    // exception.
    const std::string id = json.value("outbox_id", "");
    // Eight digits, an underscore, six digits, a hyphen and sixteen hex digits: 32 characters in
    // all.
    EXPECT_THAT(id, MatchesRegex("[0-9]{8}_[0-9]{6}-[0-9a-f]{16}"));
    EXPECT_EQ(json["queued"], true);
    EXPECT_FALSE(json.contains("location")) << r.out;  // nothing was sent anywhere

    r = Run({"outbox", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json = nlohmann::json::parse(r.out);
    ASSERT_THAT(json["items"], SizeIs(1));
    // The list must show the same ID that transmit gave out, as that is what a script passes on to
    // send or drop.
    EXPECT_EQ(json["items"][0]["id"], id);
    EXPECT_EQ(json["items"][0]["customer_id"], "CUST-7");
    EXPECT_EQ(json["items"][0]["size"], 5000);
    EXPECT_THAT(json["items"][0]["queued_at"].get<std::string>(),
                MatchesRegex("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}"));

    // The item's configuration cannot be had: said in words, not as a bare status.
    std::string cfg = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // Removed only after the item was queued. The item holds the configuration's address, so the
    // send asks the server again and meets a 404.
    std::filesystem::remove(tree.Path("www/support/support.cfg"));
    r = Run({"outbox", "send", "--json"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_THAT(r.err, HasSubstr(id + " was not sent: the support configuration could not be had "
                                      "from " + ConfigUrl() + ": the server answered with HTTP "
                                      "status 404 (status 6); it stays in the outbox"));
    json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["failure"]["meaning"], "no support configuration");
    // The item is listed under failed and the sent list is there but empty, so a script can read
    // both without asking first whether they exist.
    EXPECT_EQ(json["failed"][0]["id"], id);
    EXPECT_THAT(json["sent"], IsEmpty());
    // The later steps need the configuration back: without it they would end with 6 before any
    // login or mail was tried.
    tree.Write("www/support/support.cfg", cfg);

    // A refused login is told in the server's words.
    env["TWSUPPORT_UPLOAD_PASSWORD"] = "wrong";
    r = Run(Transmit({"--json"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("Could not connect to the support server (the server replied \"530"));
    json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["failure"]["meaning"], "cannot connect to the support server");
    EXPECT_THAT(json["failure"]["message"].get<std::string>(), HasSubstr("530"));
    // Here one item is named, while the other sends take whatever the outbox holds. The item
    // survived the failure above, so the same ID still works.
    r = Run({"outbox", "send", id, "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("the server replied \"530"));
    EXPECT_THAT(nlohmann::json::parse(r.out)["failed"][0]["error"].get<std::string>(),
                HasSubstr("530"));
    // Two refused logins and a missing configuration so far, and none of them may have left a
    // file.
    EXPECT_THAT(Uploaded(), IsEmpty());

    // A refused mail gives the mail server's reason; the item has still gone.
    env["TWSUPPORT_UPLOAD_PASSWORD"] = kPassword;
    SmtpServer refusing(tree.Path("refused"), true);
    cfg.replace(cfg.find(smtp.HostPort()), smtp.HostPort().size(), refusing.HostPort());
    tree.Write("www/support/support.cfg", cfg);
    // The password is right again and the configuration names the refusing mail server, so the
    // upload succeeds and only the telling fails.
    r = Run({"outbox", "send", "--json"});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_THAT(r.err, HasSubstr("554 Transaction failed"));
    json = nlohmann::json::parse(r.out);
    // The item counts as sent although the run ends with 12: the list follows the file, the exit
    // status the whole job.
    EXPECT_EQ(json["sent"][0], id);
    EXPECT_EQ(json["failure"]["meaning"], "sent, but the notification e-mail failed");
}

// The outbox verb with transmit --queue, as a user goes through it.
TEST_F(CliTest, OutboxKeepsListsSendsAndDrops) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    Result r = Run(Transmit({"--queue"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // MatchesRegex has to match the whole output, so this also proves that nothing else is
    // printed. The ID stands there twice, the second time inside a command ready to be copied.
    EXPECT_THAT(r.out, MatchesRegex("Kept .* in the outbox as [0-9]{8}_[0-9]{6}-[0-9a-f]{16}; "
                                    "'twsupport outbox send [0-9_a-f-]+' sends it.\n"));
    EXPECT_THAT(Uploaded(), IsEmpty());
    // A different customer ID lets the list below tell the two items apart.
    ASSERT_EQ(Run(Transmit({"--queue", "--customer-id", "SECOND"})).status, 0);

    r = Run({"outbox", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The pattern fixes the order, first queued first listed. The two substr calls below depend on
    // it.
    EXPECT_THAT(r.out, MatchesRegex("[0-9_a-f-]{32}  [-0-9: ]{16}        5000 bytes  CUST-7  demo  0 attempts\n"
                                    "[0-9_a-f-]{32}  [-0-9: ]{16}        5000 bytes  SECOND  demo  0 attempts\n"));
    // An ID has 8 + 1 + 6 + 1 + 16 = 32 characters and opens its line, so the first 32 are the
    // first item and the 32 after the line break are the second.
    const std::string first = r.out.substr(0, 32);
    const std::string second = r.out.substr(r.out.find('\n') + 1, 32);

    // One ID that exists and one that does not: the good one is still dropped, and the status 8
    // tells of the other.
    r = Run({"outbox", "drop", second, "no-such-id"});
    EXPECT_EQ(r.status, 8);
    EXPECT_THAT(r.out, HasSubstr("Dropped " + second + "."));
    EXPECT_THAT(r.err, HasSubstr("there is no item no-such-id in the outbox"));

    r = Run({"outbox", "send"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Sent " + first + "; the support staff have been told."));
    EXPECT_THAT(r.err, HasSubstr("Uploading: 100%"));
    ASSERT_THAT(Uploaded(), SizeIs(1));
    // No product data was given, so its place in the name is empty and two underscores meet after
    // CUST7.
    EXPECT_THAT(Uploaded()[0], MatchesRegex("CUST7__20[0-9]{6}_[0-9]{6}\\.zip"));
    ASSERT_THAT(smtp.Messages(), SizeIs(1));
    EXPECT_EQ(Run({"outbox", "list"}).out, "The outbox is empty.\n");
    // No subcommand at all is a usage error, just like an unknown one.
    EXPECT_EQ(Run({"outbox"}).status, 64);
    EXPECT_EQ(Run({"outbox", "shred"}).status, 64);
}

// Items kept in one second and sent by one run: each arrives under a name of its own, and
// each mail names its own file.
TEST_F(CliTest, OneSendOfItemsOfTheSameSecondKeepsEveryFile) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    // Holds whole file contents. The three files differ in the contact name, so the set has three
    // entries, and an upload that wrote over another would leave one short.
    std::set<std::string> kept;
    for (const char* name : {"Ann", "Bea", "Cyd"}) {
        // Each round writes over the same support file. The outbox must have taken its own copy by
        // then, or all three items would arrive as the last one.
        WriteSupportFileOfSize(support_file, std::string("Contact Name: ") + name + "\r\n", 5000);
        kept.insert(ReadFileBytes(support_file));
        ASSERT_EQ(Run(Transmit({"--queue"})).status, 0);
    }
    const Result r = Run({"outbox", "send"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto names = Uploaded();
    ASSERT_THAT(names, SizeIs(3));
    std::set<std::string> contents;
    for (const auto& name : names) contents.insert(ReadFileBytes(tree.Path("ftp/incoming/demo/" + name)));
    // Compares contents and not names, since the names are chosen during the send and their order
    // in the folder is not defined.
    EXPECT_EQ(contents, kept);
    const auto mails = smtp.Messages();
    ASSERT_THAT(mails, SizeIs(3));
    for (const auto& name : names) {
        EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                                [&](const std::string& m) {
                                    // The closing quote and bracket after the name tie the match
                                    // to the end of the link, so a name that merely begins another
                                    // cannot count for it.
                                    return m.find("demo/" + name + "\">") != std::string::npos;
                                }),
                  1)
            << name;
    }
}

// An item whose file arrived leaves the outbox even when the staff could not be told, and
// the exit says that they were not; a later send uploads nothing again.
TEST_F(CliTest, AnItemThatArrivedUnmailedLeavesTheOutboxWithStatus12) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    SmtpServer refusing(tree.Path("refused"), true);
    std::string cfg = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // The configuration is fetched anew by the send, so the refusing server has to be in the
    // served file before that run.
    cfg.replace(cfg.find(smtp.HostPort()), smtp.HostPort().size(), refusing.HostPort());
    tree.Write("www/support/support.cfg", cfg);
    ASSERT_EQ(Run(Transmit({"--queue"})).status, 0);
    const Result r = Run({"outbox", "send"});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the support staff have not been told"));
    EXPECT_THAT(Uploaded(), SizeIs(1));
    EXPECT_EQ(Run({"outbox", "list"}).out, "The outbox is empty.\n");
    // An empty outbox is no error: there is nothing to do, and the status is 0.
    EXPECT_EQ(Run({"outbox", "send"}).status, 0);
    EXPECT_THAT(Uploaded(), SizeIs(1));
}

// `outbox send` killed while it tells the staff (the mail server holds it): the file has
// arrived, so the next send only tells them, under the name it arrived with.
TEST_F(CliTest, ASendKilledWhileTellingTheStaffIsNotUploadedAgain) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    ASSERT_EQ(Run(Transmit({"--queue"})).status, 0);
    const std::string cfg = ReadFileBytes(tree.Path("www/support/support.cfg"));
    // Takes the connection that the program opens to the mail server, which holds the run at the
    // point after the upload.
    SilentServer holding;
    std::string held = cfg;
    held.replace(held.find(smtp.HostPort()), smtp.HostPort().size(), holding.HostPort());
    // Changed after the item was queued; the send picks up the new mail server because it reads
    // the configuration from its address again.
    tree.Write("www/support/support.cfg", held);

    // Run waits for the program to end, and this one has to be killed in the middle, so it is
    // spawned directly to have its process ID.
    std::vector<std::string> args = {TWSUPPORT_CLI_PATH, "outbox", "send"};
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // These hold pointers into args and env_strings. Neither may change before the spawn, as a
    // growing vector can move its strings and leave the pointers stale. Both arrays must end in a
    // null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes the path as given, with no search in PATH, and returns an error number
    // instead of setting errno.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A connection to the mail server means that the upload is over, so from here on the file is
    // on the server and the staff have not been told.
    const bool telling = holding.WaitForClient();
    // SIGKILL cannot be caught, so the program gets no chance to tidy up. What the next send knows
    // has to be on disk already.
    kill(pid, SIGKILL);
    int wait_status = 0;
    // The child is collected before telling is checked, so that a failed check leaves no process
    // behind.
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(telling);
    const auto names = Uploaded();
    ASSERT_THAT(names, SizeIs(1));

    // With the working mail server back, the second send can finish what the first one began.
    tree.Write("www/support/support.cfg", cfg);
    const Result r = Run({"outbox", "send"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Equal names mean that no second copy came in beside the first. The mail below must name that
    // same file, so the name it arrived with has to outlive the killed run.
    EXPECT_EQ(Uploaded(), names);
    EXPECT_THAT(r.err, Not(HasSubstr("Uploading")));
    const auto mails = smtp.Messages();
    ASSERT_THAT(mails, SizeIs(1));
    EXPECT_THAT(mails[0], HasSubstr("demo/" + names[0] + "\">"));
    EXPECT_EQ(Run({"outbox", "list"}).out, "The outbox is empty.\n");
}

TEST_F(CliTest, AFailedTransmissionIsKeptWhenTheSettingAsks) {
    env["TWSUPPORT_OUTBOX_DIR"] = tree.Path("outbox");
    env["TWSUPPORT_OUTBOX_KEEP_FAILED"] = "on";
    // The address points at a port with no listener, so the configuration is out of reach from the
    // start and nothing can be uploaded.
    const std::string offline = "127.0.0.1:" + std::to_string(ClosedPort()) + "/support.cfg";
    Result r = Run(Transmit({"--config-url", offline}));
    // Keeping the file does not turn the failure into a success: the status is still 6.
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the support file was kept in the outbox; 'twsupport outbox send' "
                                 "tries again."));
    r = Run({"outbox", "list"});
    // The failed transmit counts as the item's first attempt, where an item put in with --queue
    // starts at 0.
    EXPECT_THAT(r.out, HasSubstr("CUST-7  demo  1 attempt, last status 6"));
    // The item keeps its own configuration address: while that is out of reach, a send
    // leaves it in the outbox with one attempt more.
    r = Run({"outbox", "send"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_THAT(Run({"outbox", "list"}).out, HasSubstr("2 attempts, last status 6"));
}

}  // namespace
}  // namespace twsupport::test
