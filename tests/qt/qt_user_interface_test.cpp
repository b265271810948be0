/*
 * Checks QtUserInterface through the windows it really opens, and QtEventLoop through timers that
 * really run. Since a message box, input box or save dialog blocks its caller, a test first arms
 * OnModal with what to do, then makes the call; the timer fires inside the modal loop, acts on the
 * window and so lets the call return its result. The progress window does not block, so that test
 * inspects it directly between calls and uses OnModal just for the questions asked over it. The
 * event loop tests let Qt run for a while and then look at which callbacks ran.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/test_env.h"
#include "twsupport/qt/twsupport_qt.h"

namespace twsupport::qt {
namespace {

// Acts on the modal window that a call opens: `act` runs once the window of type T is up,
// and again while that window stays open after it. A call that opens nothing, or a window
// that the scripted press did not close, fails the test within seconds instead of hanging it.
template <typename T>
void OnModal(std::function<void(T&)> act) {
    // Both are in milliseconds: five seconds for the whole exchange, and 200 between two actions
    // on a window that stays open.
    constexpr qint64 kDeadline = 5000;
    constexpr qint64 kRetry = 200;
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    struct Progress {
        // QPointer turns null when the window is deleted, so a later tick can see that it has gone
        // without touching freed memory.
        QPointer<T> window;
        bool acted = false;
        qint64 last = 0;
    };
    // OnModal returns before the window opens, so the state is shared with the callback instead of
    // living on this stack frame. For the same reason, what act captures by reference must last
    // until the modal call returns.
    auto progress = std::make_shared<Progress>();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, progress, act = std::move(act)] {
        const auto done = [timer] {
            // Stopped at once, because deleteLater alone would allow another tick before the
            // deletion.
            timer->stop();
            timer->deleteLater();
        };
        Progress& p = *progress;
        const T* acted_on = p.window.data();
        // Success is tested before the deadline, so a window that closed in time is not reported
        // by a late tick. Hidden counts as closed, as the object may still exist.
        if (p.acted && (acted_on == nullptr || !acted_on->isVisible())) return done();
        if (clock->elapsed() > kDeadline) {
            ADD_FAILURE() << (p.acted ? "the modal window stayed open" : "no modal window appeared");
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            return done();
        }
        // Null when nothing is modal or the topmost window is of another type; both mean waiting
        // for the next tick.
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) return;
        // After the first action only the same window is acted on again, once 200 ms have passed;
        // a second window of the type is left alone.
        if (p.acted && (window != p.window || clock->elapsed() - p.last < kRetry)) return;
        p.window = window;
        p.acted = true;
        // The state is recorded before act runs, since act may close the window.
        p.last = clock->elapsed();
        act(*window);
    });
    timer->start();
}

// Types a name into a file dialog's name field, as a person does: selectFile() leaves the
// field alone while it has the focus, which the window gets at a moment of its own.
void TypeFileName(QFileDialog& dialog, const QString& name) {
    // This is the object name of the field in Qt's own file dialog; a native platform dialog has
    // no such child and fails the check below.
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->clear();
    QTest::keyClicks(field, name);
}

class QtUiTest : public test::EnvTest {
protected:
    QtUserInterface ui;
};

TEST_F(QtUiTest, MessageBoxesShowTheirIconsAndButtons) {
    struct Case {
        MessageIcon icon;
        QMessageBox::Icon shown;
        MessageButtons buttons;
        QMessageBox::StandardButton press;
        MessageResult result;
    };
    const Case cases[] = {
        {MessageIcon::Information, QMessageBox::Information, MessageButtons::OK, QMessageBox::Ok,
         MessageResult::OK},
        {MessageIcon::Exclamation, QMessageBox::Warning, MessageButtons::OKCancel,
         QMessageBox::Cancel, MessageResult::Cancel},
        {MessageIcon::Critical, QMessageBox::Critical, MessageButtons::OKCancel, QMessageBox::Ok,
         MessageResult::OK},
        {MessageIcon::Question, QMessageBox::Question, MessageButtons::YesNo, QMessageBox::No,
         MessageResult::No},
        {MessageIcon::None, QMessageBox::NoIcon, MessageButtons::YesNo, QMessageBox::Yes,
         MessageResult::Yes},
    };
    // The box is read before its button is pressed, and the locals are filled by the time
    // ShowMessage returns.
    for (const auto& c : cases) {
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        OnModal<QMessageBox>([&](QMessageBox& box) {
            text = box.text();
            title = box.windowTitle();
            icon = box.icon();
            box.button(c.press)->click();
        });
        // The non-ASCII letters show that the narrow string is taken as UTF-8.
        EXPECT_EQ(ui.ShowMessage("Grüße", "Title", c.icon, c.buttons), c.result);
        EXPECT_EQ(text, QStringLiteral("Grüße"));
        EXPECT_EQ(title, QStringLiteral("Title"));
        EXPECT_EQ(icon, c.shown);
    }
    // Esc gives the safe answer.
    OnModal<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(ui.ShowMessage("?", "", MessageIcon::Question, MessageButtons::YesNo), MessageResult::No);
}

TEST_F(QtUiTest, InputBoxGivesTheTextOrNothing) {
    OnModal<QInputDialog>([](QInputDialog& d) {
        EXPECT_EQ(d.labelText(), QStringLiteral("Your e-mail?"));
        EXPECT_EQ(d.textValue(), QStringLiteral("old@example.com"));
        d.setTextValue(QStringLiteral("new@example.com"));
        d.accept();
    });
    EXPECT_EQ(ui.InputBox("Your e-mail?", "Confirm", "old@example.com"), "new@example.com");
    OnModal<QInputDialog>([](QInputDialog& d) { d.reject(); });
    // Cancelling gives an empty string and not the default text that was offered.
    EXPECT_EQ(ui.InputBox("Your e-mail?", "Confirm", "old@example.com"), "");
}

TEST_F(QtUiTest, SaveDialogHasTheFilterAndAddsTheDefaultExtension) {
    SaveDialogRequest request;
    request.title = "Save support file";
    request.filters = {{"Zip Files", "*.ZIP"}, {"All Files", "*.*"}};
    // Filters count from 1, so this selects "Zip Files", as the check on selectedNameFilter
    // confirms.
    request.selected_filter = 1;
    request.initial_folder = tree.Path("tmp");
    request.default_extension = "ZIP";
    OnModal<QFileDialog>([&](QFileDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Save support file"));
        EXPECT_EQ(d.nameFilters(), (QStringList{QStringLiteral("Zip Files (*.ZIP)"),
                                                QStringLiteral("All Files (*.*)")}));
        EXPECT_EQ(d.selectedNameFilter(), QStringLiteral("Zip Files (*.ZIP)"));
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        // The dialog itself does not ask about an existing file; that question is a separate call,
        // ConfirmReplace.
        EXPECT_TRUE(d.testOption(QFileDialog::DontConfirmOverwrite));
        TypeFileName(d, QStringLiteral("report"));
        // QFileDialog declares accept() protected, but it is public in QDialog; through the base
        // reference the virtual call still reaches the file dialog's version.
        static_cast<QDialog&>(d).accept();  // as the Save button does
    });
    // The typed "report" has no extension, so the default one is added with its case kept.
    EXPECT_EQ(ui.ShowSaveDialog(request), tree.Path("tmp") + "/report.ZIP");
    OnModal<QFileDialog>([](QFileDialog& d) { d.reject(); });
    // Cancelling gives no value at all, unlike InputBox with its empty string.
    EXPECT_EQ(ui.ShowSaveDialog(request), std::nullopt);
}

TEST_F(QtUiTest, CopyProgressAndQuestions) {
    ui.BeginProgress("Copying support file");
    auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Copying support file"));
    EXPECT_TRUE(ui.UpdateProgress(250, 1000));
    EXPECT_EQ(progress->value(), 250);
    EXPECT_TRUE(ui.UpdateProgress(5'000'000'000ULL, 10'000'000'000ULL));  // beyond 32 bits
    // The bar counts thousandths: 5,000,000,000 of 10,000,000,000 is half, hence 500. The raw byte
    // counts would not fit the int that QProgressDialog takes.
    EXPECT_EQ(progress->value(), 500);

    // The questions stand over the progress window.
    OnModal<QMessageBox>([](QMessageBox& box) {
        EXPECT_TRUE(box.text().contains(QStringLiteral("/x/support.zip")));
        box.button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(ui.ConfirmReplace("/x/support.zip"));
    OnModal<QMessageBox>([](QMessageBox& box) {
        EXPECT_TRUE(box.text().contains(QStringLiteral("/x/new")));
        box.button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(ui.ConfirmCreateFolder("/x/new"));

    progress->cancel();
    // The cancel press reaches the caller as the result of the next update; the window is taken
    // down by EndProgress.
    EXPECT_FALSE(ui.UpdateProgress(600, 1000));
    ui.EndProgress();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtUiTest, BusyCursorNestsAndDoEventsRunsPendingWork) {
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    ui.SetBusy(true);
    ui.SetBusy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Two SetBusy(true) calls need two SetBusy(false) calls, so the wait cursor is still there
    // after the first.
    ui.SetBusy(false);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    ui.SetBusy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ui.SetBusy(false);  // unbalanced: nothing to restore
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    bool ran = false;
    // A queued call runs only when events are processed, so ran turning true proves that DoEvents
    // did so.
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    ui.DoEvents();
    EXPECT_TRUE(ran);
}

TEST(QtEventLoopTest, OneShotTimersRunInOrderAndCancel) {
    QtEventLoop loop;
    std::vector<int> ran;
    loop.StartTimer(std::chrono::milliseconds(30), [&] { ran.push_back(2); });
    // Due at 10 ms, but the 0 ms callback cancels it first, so 99 must never appear.
    const auto cancelled = loop.StartTimer(std::chrono::milliseconds(10), [&] { ran.push_back(99); });
    loop.StartTimer(std::chrono::milliseconds(0), [&] {
        ran.push_back(1);
        // A callback may start and cancel timers.
        loop.StartTimer(std::chrono::milliseconds(1), [&] { ran.push_back(3); });
        loop.CancelTimer(cancelled);
    });
    // No event has been processed yet, so the count is the three timers started here, without the
    // one the callback will start.
    EXPECT_EQ(loop.PendingTimers(), 3u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() >= 3 && loop.PendingTimers() == 0; }, 5000));
    // The 0 ms callback runs first, the 1 ms timer it starts comes next, and the 30 ms timer last.
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    loop.CancelTimer(cancelled);  // already gone: ignored
    // Longer than the longest delay used here, so a timer that repeated would show up as a fourth
    // entry.
    QTest::qWait(50);
    EXPECT_EQ(ran.size(), 3u);  // each ran once
}

TEST(QtEventLoopTest, TimersOfADestroyedLoopNeverFire) {
    bool fired = false;
    {
        // The inner scope destroys the loop before Qt processes any event, so the timer is still
        // pending at that moment.
        QtEventLoop loop;
        loop.StartTimer(std::chrono::milliseconds(1), [&] { fired = true; });
    }
    // The wait does process events, well past the 1 ms delay, so a surviving timer would have its
    // chance to fire.
    QTest::qWait(30);
    EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace twsupport::qt
