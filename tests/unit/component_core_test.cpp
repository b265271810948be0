/*
 * Checks the support file component without real dialogs or waiting on a user: a scripted user
 * interface answers its prompts, and an event loop the test drives by hand runs its timers. The
 * tests cover defaults and stored properties, the two ways of reporting errors, parsing of support
 * info text, the cancel flag shared with an upload, and background runs that happen only while the
 * loop runs. Others pin down lifetimes, such as a record or a timer that outlasts the component.
 * The last test exercises the event loop alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "component/generator_state.h"
#include "support/test_env.h"
#include "twsupport/twsupport.h"

namespace twsupport {
namespace {

using test::EnvTest;

// Each test gets a fresh user interface and loop. The component receives pointers to them through
// Host(), and as fixture members they outlive a component declared in a test body.
class ComponentCore : public EnvTest {
protected:
    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    HostServices Host() { return HostServices{&ui, &loop}; }
};

// InitNew is what gives the subject its default text; the next test leaves the call out and finds
// the subject empty.
TEST_F(ComponentCore, DefaultsOfAPlacedComponent) {
    SupportFileGenerator c(Host());
    c.InitNew();
    EXPECT_EQ(c.EmailSubject(), "New Support File");
    EXPECT_EQ(c.ConfigFileSection(), "");
    EXPECT_EQ(c.ConfigFileURL(), "https://support.tarnwell.example/support/support.cfg");
    EXPECT_TRUE(c.IncludeDebugFiles());
    EXPECT_TRUE(c.IncludeAppData());
    EXPECT_FALSE(c.RaiseErrors());
    EXPECT_EQ(c.SupportFileSize(), 0);
    EXPECT_EQ(c.FileCount(), 0);
    EXPECT_EQ(c.CreatedFile(), "");
    EXPECT_EQ(c.SentFile(), "");
    EXPECT_EQ(c.Filename(), "");
    EXPECT_EQ(c.EmailSupportID(), "");
    EXPECT_EQ(c.EmailBody(), "");
}

TEST_F(ComponentCore, DefaultsOfAComponentCreatedInCode) {
    settings.config_host = "cfg.example.test";
    Apply();
    SupportFileGenerator c(Host());
    EXPECT_EQ(c.EmailSubject(), "");
    EXPECT_EQ(c.ConfigFileURL(), "https://cfg.example.test/support/support.cfg");
    EXPECT_TRUE(c.IncludeDebugFiles());
    EXPECT_TRUE(c.IncludeAppData());
}

// A bag with a single value shows that missing properties fall back to the same defaults InitNew
// gives, while the full bag replaces all three. The stored names differ from the accessors:
// CfgFileURL, CfgFileSection and EmailTitle.
TEST_F(ComponentCore, LoadedComponentTakesStoredValuesAndDefaultsForMissingOnes) {
    MemoryPropertyBag bag;
    bag.WriteProperty("CfgFileSection", "ProdA");
    SupportFileGenerator c(Host());
    c.SetIncludeAppData(false);
    c.Load(bag);
    EXPECT_EQ(c.ConfigFileSection(), "ProdA");
    EXPECT_EQ(c.ConfigFileURL(), "https://support.tarnwell.example/support/support.cfg");
    EXPECT_EQ(c.EmailSubject(), "New Support File");

    MemoryPropertyBag full;
    full.WriteProperty("CfgFileURL", "https://x.test/c.cfg");
    full.WriteProperty("CfgFileSection", "P");
    full.WriteProperty("EmailTitle", "Help");
    SupportFileGenerator d(Host());
    d.Load(full);
    EXPECT_EQ(d.ConfigFileURL(), "https://x.test/c.cfg");
    EXPECT_EQ(d.ConfigFileSection(), "P");
    EXPECT_EQ(d.EmailSubject(), "Help");
}

TEST_F(ComponentCore, SavedValuesLoadBackIntoANewComponent) {
    MemoryPropertyBag bag;
    {
        SupportFileGenerator c(Host());
        c.InitNew();
        c.SetConfigFileSection("ProdB");
        c.SetEmailSubject("Crash report");
        c.SetConfigFileURL("cfg.test/s.cfg");
        c.SetEmailBody("not persisted");
        c.SetRaiseErrors(true);
        c.Save(bag);
    }
    // Only section, subject and URL are saved. The body and the error setting, though changed
    // above, come back at their defaults in the new component.
    EXPECT_EQ(bag.Values().size(), 3u);
    SupportFileGenerator d(Host());
    d.Load(bag);
    EXPECT_EQ(d.ConfigFileSection(), "ProdB");
    EXPECT_EQ(d.EmailSubject(), "Crash report");
    EXPECT_EQ(d.ConfigFileURL(), "cfg.test/s.cfg");
    EXPECT_EQ(d.EmailBody(), "");
    EXPECT_FALSE(d.RaiseErrors());
}

// The setter accepts a value but has no effect on what is read back.
TEST_F(ComponentCore, SeparatorAlwaysReadsEquals) {
    SupportFileGenerator c(Host());
    c.SetConfigFileSectionSeparator(";");
    EXPECT_EQ(c.ConfigFileSectionSeparator(), "=");
}

// The same failing call reports in two ways: by default it returns false, and with RaiseErrors on
// it throws an exception with number, source and a description that names the file. Neither way
// adds to the file count.
TEST_F(ComponentCore, ErrorConventionBothWays) {
    SupportFileGenerator c(Host());
    EXPECT_FALSE(c.AddFile(tree.Path("missing.log")));
    EXPECT_EQ(c.FileCount(), 0);

    c.SetRaiseErrors(true);
    try {
        c.AddFile(tree.Path("missing.log"));
        // Reached only when nothing was thrown. The failure is recorded and the test returns, so
        // the checks in the handler cannot be skipped unnoticed.
        FAIL() << "no error raised";
    } catch (const SupportFileException& e) {
        EXPECT_EQ(e.Number(), -2147221503);
        EXPECT_EQ(e.Source(), "SupportFileGenerator.AddFile");
        EXPECT_EQ(e.Description(),
                  "The file you were trying to add to the support file does not exist - " +
                      tree.Path("missing.log"));
    }
    // The component's record follows the convention it was given.
    EXPECT_TRUE(c.SupportUserInfo()->RaiseErrors());
    c.SetRaiseErrors(false);
    EXPECT_FALSE(c.SupportUserInfo()->RaiseErrors());
}

TEST_F(ComponentCore, EstimateTransferTime) {
    // A million bytes at 4000 bytes a second take 250 s.
    EXPECT_EQ(EstimateTransferSeconds(1e6, csDialup), 250);
    EXPECT_EQ(EstimateTransferSeconds(1e6, csT1), 4);
    EXPECT_EQ(EstimateTransferSeconds(0, csISDN), 0);
    // Halves go to the even neighbour: 2.5 s and 3.5 s at 4 kB/s.
    EXPECT_EQ(EstimateTransferSeconds(10000, csDialup), 2);
    EXPECT_EQ(EstimateTransferSeconds(14000, csDialup), 4);
    SupportFileGenerator c(Host());
    // No support file has been made yet, so the size is 0 and the estimate is 0 as well.
    EXPECT_EQ(c.EstimateTransferTime(csADSLHigh), 0);
    try {
        // Zero is none of the named speeds. The error is thrown although this test never turns
        // RaiseErrors on, so callers cannot count on the return-value convention here.
        c.EstimateTransferTime(static_cast<ConnectionSpeeds>(0));
        FAIL() << "no error raised";
    } catch (const SupportFileException& e) {
        EXPECT_EQ(e.Number(), kErrDivisionByZero);
    }
}

TEST_F(ComponentCore, ApplySupportInfoTextReadsOnlyItsThreeKeys) {
    SupportFileGenerator c(Host());
    c.SetEmailSubject("keep");
    c.SetEmailBody("keep body");
    // Keys match without regard to case, and "[Subject]" is not taken for the email subject. The
    // free text after the blank line does not become the body either. Brackets in a value belong
    // to the value, so the ID reads "[1]".
    c.ApplySupportInfoText(
        "[Contact Name]=N\r\n[support id]=[1]\r\n[Subject]=ignored\r\n\r\nbody line\r\n\r\n\r\n");
    EXPECT_EQ(c.EmailSupportID(), "[1]");
    EXPECT_EQ(c.EmailSubject(), "keep");
    EXPECT_EQ(c.EmailBody(), "keep body");

    // The value starts right after the first equals sign and keeps its spaces and any further
    // equals sign, hence " S=1 ". {0D}{0A} turns into a real line break, and of two lines with the
    // same key the later one wins, even without a line ending.
    c.ApplySupportInfoText("[email subject]= S=1 \r\n[EMAIL BODY]=a{0D}{0A}b\r\n[Support ID]=x\r\n"
                           "[Support ID]=y");
    EXPECT_EQ(c.EmailSubject(), " S=1 ");
    EXPECT_EQ(c.EmailBody(), "a\r\nb");
    EXPECT_EQ(c.EmailSupportID(), "y");
}

// Notes the progress and the flag as they come in, before it changes anything, so seen_cancel
// shows what the component passed to the handler. With store false the flag is left alone, as by a
// handler that only watches.
class RecordingSink : public SupportFileGeneratorEvents {
public:
    std::vector<float> progress;
    std::vector<bool> seen_cancel;
    bool store = false;
    bool set_to = false;
    void TransmissionProgress(float p, bool& cancel) override {
        progress.push_back(p);
        seen_cancel.push_back(cancel);
        if (store) cancel = set_to;
    }
    int started = 0;
    void CreationStarted() override { ++started; }
};

// The component holds the cancel flag between calls: each relay call shows it to the sink, takes
// back what the sink left in it and copies the result to the upload's variable. Anything that
// changes the flag therefore shows up in the next call.
TEST_F(ComponentCore, ProgressEventSeesAndChangesTheCancelFlag) {
    SupportFileGenerator c(Host());
    RecordingSink sink;
    c.SetEventSink(&sink);

    bool upload_cancel = false;
    TransmissionProgressRelay(41, c, upload_cancel);
    EXPECT_FALSE(upload_cancel);

    c.CancelOperation();
    TransmissionProgressRelay(82, c, upload_cancel);
    EXPECT_TRUE(upload_cancel);  // the flag set by CancelOperation reaches the upload

    sink.store = true;
    sink.set_to = false;  // a handler may clear it again
    TransmissionProgressRelay(100, c, upload_cancel);
    EXPECT_FALSE(upload_cancel);

    sink.set_to = true;
    TransmissionProgressRelay(100, c, upload_cancel);
    EXPECT_TRUE(upload_cancel);
    sink.store = false;
    TransmissionProgressRelay(100, c, upload_cancel);
    EXPECT_TRUE(upload_cancel);  // it stays set until Cleanup

    c.Cleanup();
    TransmissionProgressRelay(100, c, upload_cancel);
    EXPECT_FALSE(upload_cancel);

    EXPECT_EQ(sink.progress, (std::vector<float>{41, 82, 100, 100, 100, 100}));
    // One entry for each of the six calls. The fourth is false because the handler cleared the
    // flag in the third; the fifth is true because the fourth set it; the last is false after
    // Cleanup.
    EXPECT_EQ(sink.seen_cancel, (std::vector<bool>{false, true, true, false, true, false}));
}

// GenerateSupportFile only arms a timer and returns sfgfOK, so that result says nothing about how
// the run itself ends. The worker's input prompt serves as the sign that a run took place.
TEST_F(ComponentCore, BackgroundStartRunsOnceAndOnlyWhenTheLoopRuns) {
    auto user = std::make_shared<CSupportUserInfo>();
    SupportFileGenerator c(Host());
    c.SupportUserInfo()->SetContactName("Ada");
    c.SupportUserInfo()->SetEmail("ada@example.com");
    RecordingSink sink;
    c.SetEventSink(&sink);
    ui.QueueInput("");  // the worker's prompt is cancelled: it only shows that it ran

    EXPECT_EQ(c.GenerateSupportFile(), sfgfOK);
    EXPECT_EQ(c.GenerateSupportFile(false), sfgfOK);
    EXPECT_TRUE(ui.ShownOfKind("input").empty());  // nothing ran inside the calls
    // Two starts share one timer: a start while another is pending does not queue a second run.
    EXPECT_EQ(loop.PendingTimers(), 1u);

    loop.RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(ui.ShownOfKind("input").empty());  // not before 50 ms

    loop.RunUntilIdle();
    EXPECT_EQ(ui.ShownOfKind("input").size(), 1u);
    EXPECT_EQ(loop.PendingTimers(), 0u);

    // A later start arms the timer again.
    ui.QueueInput("");
    EXPECT_EQ(c.GenerateSupportFile(), sfgfOK);
    loop.RunUntilIdle();
    EXPECT_EQ(ui.ShownOfKind("input").size(), 2u);
}

// RunUntilDone is tied to the component's PendingWork, not to an empty loop. RunUntilIdle would
// not do here, since the host's timer is still an hour away.
TEST_F(ComponentCore, RunUntilDoneRunsTheComponentsWorkAndLeavesOtherTimers) {
    SupportFileGenerator c(Host());
    c.SupportUserInfo()->SetContactName("Ada");
    c.SupportUserInfo()->SetEmail("ada@example.com");
    bool later_ran = false;
    loop.StartTimer(std::chrono::hours(1), [&later_ran] { later_ran = true; });
    ui.QueueInput("");

    EXPECT_FALSE(c.PendingWork());
    EXPECT_EQ(c.GenerateSupportFile(), sfgfOK);
    EXPECT_TRUE(c.PendingWork());
    loop.RunUntilDone(c);
    EXPECT_FALSE(c.PendingWork());
    EXPECT_EQ(ui.ShownOfKind("input").size(), 1u);
    // The host's own timer, due much later, is neither run nor waited for.
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(loop.PendingTimers(), 1u);
    // Nothing pending: it returns at once.
    loop.RunUntilDone(c);
    EXPECT_FALSE(later_ran);
}

TEST_F(ComponentCore, DestructionCancelsAPendingBackgroundRun) {
    {
        SupportFileGenerator c(Host());
        c.SupportUserInfo()->SetContactName("Ada");
        c.SupportUserInfo()->SetEmail("ada@example.com");
        EXPECT_EQ(c.GenerateSupportFile(), sfgfOK);
    }
    EXPECT_EQ(loop.PendingTimers(), 0u);
    loop.RunUntilIdle();
    EXPECT_TRUE(ui.ShownOfKind("input").empty());
}

// Both calls return the same object, not a copy, so a change made through one pointer is seen
// through the other.
TEST_F(ComponentCore, SupportUserInfoIsOneSharedObject) {
    SupportFileGenerator c(Host());
    auto a = c.SupportUserInfo();
    a->SetCompany("Acme");
    EXPECT_EQ(c.SupportUserInfo().get(), a.get());
    EXPECT_EQ(c.SupportUserInfo()->Company(), "Acme");
}

// The shared pointer keeps the record alive, but the user interface belongs to the component. The
// record's pointer to it must therefore become null when the component goes, and the record must
// still work without one.
TEST_F(ComponentCore, TheRecordOutlivesTheComponentSafely) {
    std::shared_ptr<CSupportUserInfo> kept;
    {
        SupportFileGenerator c;  // its own console user interface
        kept = c.SupportUserInfo();
        EXPECT_NE(kept->GetUserInterface(), nullptr);
    }
    EXPECT_EQ(kept->GetUserInterface(), nullptr);
    kept->SetContactName("Ada");
    // The 18 characters are the 14 of "[Contact Name]", the equals sign and the three of "Ada".
    EXPECT_EQ(kept->FullInformation().substr(0, 18), "[Contact Name]=Ada");
}

// Cleanup may be called before any file was created; it neither throws nor leaves a name behind.
TEST_F(ComponentCore, CleanupEmptiesAMissingCreatedFileQuietly) {
    SupportFileGenerator c(Host());
    c.Cleanup();
    EXPECT_EQ(c.CreatedFile(), "");
}

TEST(SimpleEventLoopTest, TimersRunInDueOrderAndCanBeCancelled) {
    SimpleEventLoop loop;
    std::vector<int> ran;
    loop.StartTimer(std::chrono::milliseconds(30), [&] { ran.push_back(2); });
    const auto id = loop.StartTimer(std::chrono::milliseconds(10), [&] { ran.push_back(9); });
    // This callback starts another timer while the loop is running. That one is due about 6 ms
    // after the start, ahead of the 30 ms timer, so 3 comes before 2 in the result.
    loop.StartTimer(std::chrono::milliseconds(5), [&] {
        ran.push_back(1);
        loop.StartTimer(std::chrono::milliseconds(1), [&] { ran.push_back(3); });
    });
    loop.CancelTimer(id);
    // RunDue does not wait: the earliest timer is 5 ms away, so nothing runs yet and the count is
    // 0.
    EXPECT_EQ(loop.RunDue(), 0);
    loop.RunUntilIdle();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
}

}  // namespace
}  // namespace twsupport
