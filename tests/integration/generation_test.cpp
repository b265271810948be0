/*
 * Runs the support file generator on files laid out in a temporary tree, then checks the archive,
 * the events, the prompts and what stays on disk. A test changes settings, calls Apply(), builds a
 * generator through MakeGenerator() or Minimal(), and starts it with GenerateSupportFile: true
 * does the work inside the call, no argument leaves it to the event loop. The fixture's dialogs,
 * loop and event recorder are shared by the generators of one test. The two table tests at the end
 * check plain functions and need no fixture.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "component/generator_state.h"
#include "platform/archive/archive.h"
#include "platform/syscalls.h"
#include "support/generator_fixture.h"

namespace twsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Adds two helpers to the shared fixture: a generator with the automatic file groups switched off,
// and a listing of the run folders, which shows whether a run tidied up after itself.
class Generation : public test::GeneratorTest {
protected:
    // Only what a test adds goes in: no drive patterns, no application data.
    std::unique_ptr<SupportFileGenerator> Minimal() {
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        return g;
    }
    // The runs' folders of information texts in the shared folder.
    std::vector<std::string> RunFolders() const {
        std::vector<std::string> names;
        // With an error code the iterator does not throw for a missing folder but starts at its
        // end, so no shared folder simply means no run folders.
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(tree.Path("common/Tarnwell/Support File"), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".run-", 0) == 0) names.push_back(name);
        }
        // A directory is listed in no particular order, so the names are sorted to let tests
        // compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Fills each source with files that should go in and near misses that should not, then compares
// the complete member list, so a file too many fails as surely as one missing.
TEST_F(Generation, ArchiveHoldsTheGroupsInOrder) {
    // Several drives are given as one text with colons between them, and the archive takes them in
    // that order.
    settings.fixed_drives = tree.Path("fixed") + ":" + tree.Path("fixed2");
    settings.ram_drives = tree.Path("ram");
    Apply();
    const std::string added = tree.Write("in/added.txt", "added");
    // Eight digits make this a dated log that goes in, while the four digits of app.2024.log below
    // do not.
    tree.Write("fixed/app.20240101.log", "log");
    tree.Write("fixed/app.2024.log", "not a dated log");
    tree.Write("fixed/crash.dbg", "dbg");
    tree.Write("fixed/notes.txt", "not a debug file");
    tree.Write("fixed/DebugFiles/deep.dbg", "deep");
    // The DebugFiles folder is searched itself, but not the folders inside it.
    tree.Write("fixed/DebugFiles/sub/deeper.dbg", "patterns do not recurse");
    tree.Write("fixed2/second.dbg", "second drive");
    tree.Write("ram/ram.dbg", "ram disk");
    tree.Write("appdata/Tarnwell/user.ini", "user");
    tree.Write("appdata/Tarnwell/sub/nested.dat", "nested");
    tree.Write("appdata/Tarnwell/song.wav", "excluded");
    // A file called just OGG is left out although it has no dot, while tune.mp3x goes in although
    // its ending begins like an excluded one.
    tree.Write("appdata/Tarnwell/OGG", "excluded too");
    tree.Write("appdata/Tarnwell/tune.mp3x", "taken");
    tree.Write("common/Tarnwell/common.ini", "common");

    auto g = MakeGenerator();
    g->SetEmailSupportID("123");
    ASSERT_TRUE(g->AddFile(added));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);

    // Members carry the bare file name without folders, so sub/nested.dat appears as nested.dat.
    const auto members = platform::ListZipMembers(g->CreatedFile());
    EXPECT_THAT(members, ElementsAre("added.txt", "SupportInfo.txt", "app.20240101.log",
                                     "crash.dbg", "deep.dbg", "second.dbg", "ram.dbg",
                                     // the user's application data, depth first
                                     "nested.dat", "tune.mp3x", "user.ini",
                                     // then everything under the shared folder
                                     "common.ini"));
    // Each item is announced once as it is packed, in the archive's order.
    EXPECT_EQ(recorder.items, members);
    EXPECT_TRUE(RunFolders().empty());  // the information text is gone again, with its folder
}

// A run folder whose lock is free was left by a dead run and is removed by the next one. A locked
// folder, one of another owner and a plain file with a similar name must all stay.
TEST_F(Generation, WhatKilledRunsLeftGoesAndLiveRunsStay) {
    const std::string shared = tree.Path("common/Tarnwell/Support File");
    tree.Write("common/Tarnwell/Support File/.run-0000DEAD/SupportInfo.txt",
               "[Contact Name]=Killed\r\n");
    tree.Write("common/Tarnwell/Support File/.run-0000BEEF/SupportInfo.txt",
               "[Contact Name]=Running\r\n");
    tree.Write("common/Tarnwell/Support File/.run-notarun", "not a run's folder");
    // Another user's is never touched (a second user exists only when the test runs as root).
    const bool as_root = geteuid() == 0;
    if (as_root) {
        tree.Write("common/Tarnwell/Support File/.run-0000F00D/SupportInfo.txt",
                   "[Contact Name]=Other\r\n");
        // Only root may give a folder away, hence the check above. The id just has to differ from
        // that of the user running the test.
        ASSERT_EQ(chown((shared + "/.run-0000F00D").c_str(), 65534, 65534), 0);
    }
    // A run going on holds its folder's lock.
    const int live = open((shared + "/.run-0000BEEF").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    auto g = Minimal();
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    std::vector<std::string> expected = {".run-0000BEEF", ".run-notarun"};
    // The foreign folder goes in second because the list is compared in sorted order: BEEF, then
    // F00D, then notarun.
    if (as_root) expected.insert(expected.begin() + 1, ".run-0000F00D");
    EXPECT_EQ(RunFolders(), expected);
    EXPECT_TRUE(fs::exists(shared + "/.run-0000BEEF/SupportInfo.txt"));
    // Closing the only descriptor drops the lock. The folder now looks like one from a dead run,
    // and the second run has to remove it.
    close(live);
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    expected.erase(expected.begin());
    EXPECT_EQ(RunFolders(), expected);
}

// File names that contain quotes must be packed as single files and never be taken apart as a
// list.
TEST_F(Generation, NamesWithQuotesStayWholeItems) {
    tree.Write("appdata/Tarnwell/say \"hi\".txt", "quoted");
    // Put unescaped between quotes, this name would read as three items: a, * and b. The
    // private.key file next to the folder is the bait that such a wildcard could bring in.
    tree.Write("appdata/Tarnwell/a\" \"*\" \"b", "tricky");
    tree.Write("appdata/private.key", "must not go in");
    auto g = MakeGenerator();
    g->SetIncludeDebugFiles(false);
    const std::string added = tree.Write("in/q\"uote.log", "added");
    ASSERT_TRUE(g->AddFile(added));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAre("q\"uote.log", "SupportInfo.txt", "a\" \"*\" \"b", "say \"hi\".txt"));
}

// The names differ only in case, yet they count as a clash. The added file gets " (2)" before its
// ending and the generator's own text keeps the name.
TEST_F(Generation, AHostFileCannotTakeTheInformationTextsName) {
    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/supportinfo.txt", "[Contact Name]=Mallory\r\n")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAre("supportinfo (2).txt", "SupportInfo.txt"));
    // A second generator opens the archive and must read the contact from the real text, not from
    // the file that imitates it.
    SupportFileGenerator reader(HostServices{&ui, &loop});
    reader.SetFilename(g->CreatedFile());
    EXPECT_EQ(reader.SupportUserInfo()->ContactName(), "Ada");
}

TEST_F(Generation, AHandlerThatThrowsLeavesNoInformationText) {
    // Throws at the first progress report, when the run has already begun and has temporary files
    // to clear away.
    struct Throwing : public SupportFileGeneratorEvents {
        void CreationProgress(float, bool&) override { throw std::runtime_error("host"); }
    } throwing;
    auto g = Minimal();
    g->SetEventSink(&throwing);
    // The exception has to reach the host unchanged, and the run still removes its folder and its
    // unfinished archive on the way out.
    EXPECT_THROW(g->GenerateSupportFile(true), std::runtime_error);
    EXPECT_TRUE(RunFolders().empty());
    EXPECT_TRUE(TempFiles().empty());
}

// Fixes the exact layout of the text: one line for each field, empty ones included, then a blank
// line and the message.
TEST_F(Generation, InformationTextBytesInsideTheArchive) {
    auto g = Minimal();
    auto user = g->SupportUserInfo();
    user->SetContactName("N");
    // The address may have several lines, so its break is written as {0D}{0A} and the field still
    // takes one line.
    user->SetAddress("A1\r\nA2");
    user->SetEmail("e@x.org");
    g->SetEmailSupportID("123");
    g->SetEmailSubject("S");
    g->SetEmailBody("B");
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);

    const std::string expected =
        "[Contact Name]=N\r\n[Company]=\r\n[Address]=A1{0D}{0A}A2\r\n[email]=e@x.org\r\n"
        "[Telephone]=\r\n[Support ID]=[123]\r\n[Subject]=S\r\n\r\nB\r\n\r\n\r\n";
    EXPECT_EQ(platform::GetZipMemberText(g->CreatedFile(), "SupportInfo.txt"), expected);
    // The unzip tool reads the same member, so the check does not rest on the project's own
    // archive code alone.
    std::string out;
    ASSERT_EQ(test::RunCommand("unzip -p " + test::ShellQuote(g->CreatedFile()) +
                                   " SupportInfo.txt",
                               &out),
              0);
    EXPECT_EQ(out, expected);
    // Only the owner may read or write the archive, which holds personal details.
    EXPECT_EQ(fs::status(g->CreatedFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A line break in a single-line field, whether the host or the user put it there, must
// not start a line of its own: the text's reader would take it for a field (the first
// "[email]=" line is the address that support answers).
TEST_F(Generation, EveryFieldButTheMessageStaysOnItsLine) {
    auto g = Minimal();
    auto user = g->SupportUserInfo();
    // Each carriage return or line feed becomes one space. A lone "\n" therefore leaves one space
    // and the "\r\n" in the e-mail field leaves two, as the expected text shows.
    user->SetContactName("Ada\n[email]=evil@x.example");
    user->SetCompany("Co\r[Support ID]=[666]");
    user->SetAddress("A1\r\nA2");
    user->SetEmail("ada@example.com\r\n[Company]=Forged");
    user->SetTelephone("1\n2");
    g->SetEmailSupportID("42\r\n[Subject]=forged");
    g->SetEmailSubject("S\n[Support ID]=[7]");
    // The message comes last, after the fields, so its breaks can stay as they are.
    g->SetEmailBody("B1\r\nB2");
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);

    const auto text = SupportFileInformationText(g->CreatedFile());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "[Contact Name]=Ada [email]=evil@x.example\r\n"
              "[Company]=Co [Support ID]=[666]\r\n"
              "[Address]=A1{0D}{0A}A2\r\n"
              "[email]=ada@example.com  [Company]=Forged\r\n"
              "[Telephone]=1 2\r\n"
              "[Support ID]=[42  [Subject]=forged]\r\n"
              "[Subject]=S [Support ID]=[7]\r\n"
              "\r\nB1\r\nB2\r\n\r\n\r\n");
    // The host's record keeps what the host set.
    EXPECT_EQ(user->ContactName(), "Ada\n[email]=evil@x.example");

    // Read back, each field is what was written, on its own line.
    SupportFileGenerator reader(HostServices{&ui, &loop});
    reader.SetFilename(g->CreatedFile());
    EXPECT_EQ(reader.SupportUserInfo()->Email(), "ada@example.com  [Company]=Forged");
    EXPECT_EQ(reader.SupportUserInfo()->Company(), "Co [Support ID]=[666]");
    EXPECT_EQ(reader.SupportUserInfo()->Address(), "A1\r\nA2");
    // The written brackets around the support ID are still there after reading, so what comes back
    // is not the exact text that was set.
    EXPECT_EQ(reader.EmailSupportID(), "[42  [Subject]=forged]");
}

TEST_F(Generation, EventsInOrderAndProgressRisingTo100) {
    auto g = Minimal();
    g->AddFile(tree.Write("in/big.bin", std::string(1 << 20, 'x')));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], "CreationStarted");
    EXPECT_EQ(recorder.events[1], "CreationFinished " + g->CreatedFile());
    EXPECT_THAT(g->CreatedFile(), StartsWith(tree.Path("tmp") + "/"));
    EXPECT_THAT(g->CreatedFile(), ::testing::EndsWith(".ZIP"));
    ASSERT_FALSE(recorder.progress.empty());
    // Equal neighbours pass this check, so progress may repeat a value but must never fall back.
    EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()));
    EXPECT_EQ(recorder.progress.back(), 100.0f);  // two items: 50 + 50
}

// The prompt offers the known address. Accepting or changing it affects the generator's own record
// and not the stored details.
TEST_F(Generation, TheEmailPrompt) {
    auto g = Minimal();
    // No answer is queued here, so the test's dialog returns the text it was offered.
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);  // accepting the default keeps it
    const auto prompts = ui.ShownOfKind("input");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Generate Tarnwell Support File");
    EXPECT_EQ(prompts[0].text,
              "Please confirm your e-mail address\n\nIt is important that this is your current "
              "email address or replies from Technical Support will not reach you.");
    EXPECT_EQ(prompts[0].default_text, "ada@example.com");
    EXPECT_EQ(g->SupportUserInfo()->Email(), "ada@example.com");

    ui.QueueInput("new@example.org");
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_EQ(g->SupportUserInfo()->Email(), "new@example.org");
    // The last argument is what a missing value returns, so getting "none" back shows that nothing
    // was written to the store.
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE_VALUE, kDefaultDetailsKey, "Email", "none"),
              "none");  // in memory only
}

// An empty answer counts as a cancel and brings no message. Each malformed address brings one, and
// in no case does the run announce a start.
TEST_F(Generation, RefusedAnswersRaiseNoEvent) {
    struct Case {
        std::string answer;
        SupportFileGenerateStatus status;
        bool message;
    };
    // The malformed ones lack, in turn, the @ sign, anything before it, and a dot after it. In
    // first.last@example the dot in front of the @ does not count.
    const Case cases[] = {
        {"", sfgfUserCancelled, false},          {"nobody.example.org", sfgfNoUserInfo, true},
        {"@example.org", sfgfNoUserInfo, true},  {"first.last@example", sfgfNoUserInfo, true},
    };
    for (const auto& c : cases) {
        auto g = Minimal();
        ui.QueueInput(c.answer);
        // The dialogs are shared by all the cases and keep earlier messages, so each case compares
        // with the count from before its own run.
        const auto before = ui.ShownOfKind("message").size();
        EXPECT_EQ(g->GenerateSupportFile(true), c.status) << c.answer;
        EXPECT_TRUE(recorder.events.empty()) << c.answer;
        const auto messages = ui.ShownOfKind("message");
        ASSERT_EQ(messages.size(), before + (c.message ? 1 : 0)) << c.answer;
        if (c.message) {
            EXPECT_EQ(messages.back().text, "'" + c.answer + "' is not a valid email address");
            EXPECT_EQ(messages.back().icon, MessageIcon::Exclamation);
        }
    }
}

TEST_F(Generation, InsufficientDetailsStopBeforeThePrompt) {
    // Built directly, not through MakeGenerator(), so the record holds just the e-mail address set
    // below.
    SupportFileGenerator g(HostServices{&ui, &loop});
    g.SupportUserInfo()->SetEmail("only@example.org");
    EXPECT_EQ(g.GenerateSupportFile(false), sfgfNoUserInfo);
    EXPECT_EQ(g.GenerateSupportFile(true), sfgfNoUserInfo);
    // The background form is refused inside the call as well, so no work may be left waiting in
    // the loop.
    EXPECT_EQ(loop.PendingTimers(), 0u);
    EXPECT_TRUE(ui.ShownItems().empty());
}

TEST_F(Generation, CancelAtTheFirstProgressEvent) {
    auto g = Minimal();
    g->AddFile(tree.Write("in/a.txt", "a"));
    // The recorder asks for the cancel at its first progress report, so the run is stopped after
    // CreationStarted and has to undo what it began.
    recorder.cancel_at_progress = 1;
    EXPECT_EQ(g->GenerateSupportFile(true), sfgfUserCancelled);
    EXPECT_THAT(recorder.events,
                ElementsAre("CreationStarted",
                            "CreationError 3 The user cancelled the Support file creation"));
    // A cancelled run leaves no file name behind, so a host cannot pick up an archive that is no
    // longer there.
    EXPECT_EQ(g->CreatedFile(), "");
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(RunFolders().empty());
}

TEST_F(Generation, AFlagLeftSetCancelsTheNextRunUntilCleanup) {
    auto g = Minimal();
    // Set before any run has begun. Starting a run does not clear the flag, so the host has to
    // call Cleanup() before it tries again.
    g->CancelOperation();
    EXPECT_EQ(g->GenerateSupportFile(true), sfgfUserCancelled);
    EXPECT_TRUE(recorder.progress.empty());  // stopped at the first notification
    g->Cleanup();
    EXPECT_EQ(g->GenerateSupportFile(true), sfgfOK);
}

TEST_F(Generation, BackgroundRunHappensInTheLoop) {
    auto g = Minimal();
    // Here sfgfOK only says that the run was accepted. The work, its events and the created file
    // come when the loop runs.
    EXPECT_EQ(g->GenerateSupportFile(), sfgfOK);
    EXPECT_TRUE(recorder.events.empty());
    loop.RunUntilIdle();
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1], "CreationFinished " + g->CreatedFile());
}

// A file that cannot be read does not fail the run. It is missing from the archive and an event
// names it with its path and the reason.
TEST_F(Generation, AFileThatVanishedOrFailedPartWayIsLeftOutAndNamed) {
    auto g = Minimal();
    const std::string gone = tree.Write("in/gone.log", "soon gone");
    // Read in pieces of 512 KiB: its second read fails after it was announced.
    const std::string broken = tree.Write("in/broken.log", std::string(2 << 20, 'b'));
    g->AddFile(tree.Write("in/kept.log", "kept"));
    g->AddFile(gone);
    g->AddFile(broken);
    // Removed only after AddFile accepted it, so the run itself is the first to find it gone.
    fs::remove(gone);
    platform::sys::InjectFailure(platform::sys::Call::Read, 3, EIO);  // kept.log, broken.log twice
    const auto status = g->GenerateSupportFile(true);
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and
    // would let the injected failure reach later tests.
    platform::sys::ClearInjectedFailures();
    ASSERT_EQ(status, sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAre("kept.log", "SupportInfo.txt"));
    // The vanished file is never announced as an item. The broken one is, since its first read
    // still worked, but it is not in the finished archive.
    EXPECT_THAT(recorder.items, ElementsAre("kept.log", "broken.log", "SupportInfo.txt"));
    EXPECT_THAT(recorder.events,
                ElementsAre("CreationStarted",
                            "CreationItemLeftOut gone.log " + gone + " it is no longer there",
                            "CreationItemLeftOut broken.log " + broken +
                                " it could not be read (Input/output error)",
                            "CreationFinished " + g->CreatedFile()));
}

// The generator owns the file it made. A host that wants to keep one has to copy it before the
// next run or Cleanup().
TEST_F(Generation, CreatedFileIsDeletedByTheNextRunAndByCleanup) {
    auto g = Minimal();
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string first = g->CreatedFile();
    ASSERT_TRUE(fs::exists(first));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_FALSE(fs::exists(first));
    const std::string second = g->CreatedFile();
    // The new archive has a name of its own, so the check above proves a deletion and not an
    // overwrite.
    EXPECT_NE(second, first);
    g->Cleanup();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(g->CreatedFile(), "");
}

TEST_F(Generation, NoTemporaryFolder) {
    settings.temp_dir = tree.Path("no/such/folder");
    Apply();
    auto g = Minimal();
    g->AddFile(tree.Write("in/a.txt", "abc"));
    // Two errors are reported, first about space and then about the folder, but the call returns
    // only the status for the missing folder.
    EXPECT_EQ(g->GenerateSupportFile(true), sfgfNoTempFolder);
    ASSERT_EQ(recorder.events.size(), 3u);
    // The free space of no folder is 0, which is less than the 3 bytes added.
    EXPECT_EQ(recorder.events[1],
              "CreationError 2 There is not enough disk space to build the zip file.\r\n"
              "Please select a location with at least 3 bytes free");
    EXPECT_EQ(recorder.events[2],
              "CreationError 2 Unable to determine a suitable temporary storage location");
}

TEST_F(Generation, TheInfoTextGoesToTheUsersOwnFolderWhenTheSharedOnesRefuse) {
    // A file where the shared folder should be refuses it, even to root; the real /var/lib
    // stays untouched.
    settings.common_appdata = tree.Write("common-is-a-file", "");
    settings.library_dir = tree.Path("lib/missing");  // cannot be written
    Apply();
    auto g = Minimal();
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()), ElementsAre("SupportInfo.txt"));
    // The fallback folder is open to its owner alone, because the text in it holds contact
    // details.
    EXPECT_EQ(fs::status(tree.Path("state")).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A failed write gives the same status number as a cancel, so the wording of the event is what
// tells a host the two apart.
TEST_F(Generation, AFullDiskFailsWithoutClaimingACancel) {
    // Random bytes hardly compress, so the 2 MiB stay far above the 256 KiB limit once packed.
    // With repeated text the archive could fit and nothing would fail.
    std::string random(2 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : random) c = static_cast<char>(rng());
    const std::string big = tree.Write("in/random.bin", random);

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The limit applies to a whole process and may not be raised again without privileges, so the
    // run happens in a child and the test's own process keeps its limits.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ has to be ignored before this limit is set, as its default action would end the
        // child instead of letting the write fail.
        rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto g = Minimal();
        g->AddFile(big);
        const auto status = g->GenerateSupportFile(true);
        // The child cannot report through the test framework, so it sends the status, the created
        // file's name and the events as lines of text.
        std::string report = std::to_string(status) + "\n" + g->CreatedFile() + "\n";
        for (const auto& e : recorder.events) report += e + "\n";
        (void)!write(pipefd[1], report.data(), report.size());
        // Leaves at once without running destructors, so the child does not tear down the fixture
        // that the parent still uses.
        _exit(0);
    }
    // The parent's write end must be closed, or the read loop below would never see the end of the
    // report.
    close(pipefd[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    // The empty second line is the created file's name, so no archive is claimed.
    EXPECT_THAT(report, StartsWith("3\n\nCreationStarted\nCreationError 3 "));
    EXPECT_THAT(report, ::testing::Not(HasSubstr("The user cancelled")));
    // The child skipped its destructors, so an empty folder means the failed run itself deleted
    // the partial archive.
    EXPECT_TRUE(TempFiles().empty());
}

TEST(CreationProgressArithmetic, Table) {
    struct Case {
        std::int32_t item, count, percent;
        float progress;
    };
    // The results agree with whole-number steps. Item 2 of 4 at 50 percent is 25 for the finished
    // item plus 12 for half of the next, so 37. Three items have 33 each, which is why the last
    // one ends at 99. A count of zero gives 0 instead of dividing by it.
    const Case cases[] = {{2, 4, 50, 37}, {1, 4, 0, 0}, {4, 4, 100, 100}, {3, 3, 100, 99},
                          {1, 1, 57, 57}, {5, 0, 50, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CreationProgressValue(c.item, c.count, c.percent), c.progress)
            << c.item << "/" << c.count << " " << c.percent;
    }
}

TEST(MajorStatusText, Table) {
    struct Case {
        std::string text;
        std::int32_t item, count;
    };
    // Extra spaces before the number are accepted. "Ab of 3" has a count but no item number, and
    // then neither value is taken.
    const Case cases[] = {{"Item 2 of 4", 2, 4}, {"Item    12 of 130", 12, 130},
                          {"no counts here", 7, 9}, {"Ab of 3", 7, 9}};
    for (const auto& c : cases) {
        // These starting values appear nowhere in the texts, so finding 7 and 9 afterwards shows
        // that the call left both variables alone.
        std::int32_t item = 7, count = 9;
        ReadMajorStatus(c.text, item, count);
        EXPECT_EQ(item, c.item) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
}

}  // namespace
}  // namespace twsupport
