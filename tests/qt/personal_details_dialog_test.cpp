/*
 * Drives the Qt view of the personal details form and checks it against its model, the support
 * user record and the messages shown. Tests that call Open() get a view over the fixture's model,
 * send real key events to the focused widget and then read the model, the record and the scripted
 * user interface. The last two tests go through ShowEditDialog, which blocks in a modal loop, so
 * their key presses come from timers set up before the call: WhenReady polls for the window, Later
 * queues a press and ModalDeadline ends a loop that would hang.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "twsupport/personal_details.h"
#include "twsupport/qt/twsupport_qt.h"
#include "twsupport/scripted_user_interface.h"

namespace twsupport::qt {
namespace {

using C = DetailsControl;

// A loaded model with its view shown and active, the name box holding the focus.
class DialogTest : public test::EnvTest {
protected:
    // The model gets its flag, message sink, colour and record before the view is built on it.
    // Open returns only once the window is active, because key events go to the focus widget and
    // there is none to rely on before that.
    void Open(bool need_email = false) {
        model.bNeedEmail = need_email;
        model.SetUserInterface(&user);
        model.SetBackColor(kButtonFaceColour);
        model.oSupportUser = record;
        view = std::make_unique<PersonalDetailsDialog>(model);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ASSERT_EQ(QApplication::focusWidget(), Box(C::txtContactName));
    }

    QLineEdit* Line(C box) const { return qobject_cast<QLineEdit*>(view->Control(box)); }
    QPlainTextEdit* Address() const { return qobject_cast<QPlainTextEdit*>(view->Control(C::txtAddress)); }
    QWidget* Box(C box) const { return view->Control(box); }
    QPushButton* Button(C button) const { return qobject_cast<QPushButton*>(view->Control(button)); }
    // Keys go where the focus is, as they do for a user.
    void Keys(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // The focus widget is looked up again at each call, so after a Tab the next key goes to the
    // newly focused box.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
    }

    ScriptedUserInterface user;
    std::shared_ptr<CSupportUserInfo> record = std::make_shared<CSupportUserInfo>();
    frmSupportPersonalDetails model;
    // Declared after model, so it is destroyed first and the view never outlives the model it was
    // built on.
    std::unique_ptr<PersonalDetailsDialog> view;
};

TEST_F(DialogTest, ControlsSitWhereTheControlTableSaysInTheDialogFont) {
    Open();
    const double dpi_x = view->logicalDpiX();
    const double dpi_y = view->logicalDpiY();
    EXPECT_EQ(view->size(), QSize(TwipsToPixels(kDetailsClientWidth, dpi_x),
                                  TwipsToPixels(kDetailsClientHeight, dpi_y)));
    // The table is in twips, 1440 to the inch: at 96 dpi, 1500 twips come to 100 pixels. Left and
    // width use the horizontal dpi, top and height the vertical one, as the two may differ.
    for (const auto& row : PersonalDetailsLayout()) {
        SCOPED_TRACE(row.name);
        const QWidget* w = view->Control(row.control);
        EXPECT_EQ(w->objectName(), QString::fromLatin1(row.name));
        EXPECT_EQ(w->geometry(), QRect(TwipsToPixels(row.left, dpi_x), TwipsToPixels(row.top, dpi_y),
                                       TwipsToPixels(row.width, dpi_x), TwipsToPixels(row.height, dpi_y)));
    }
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Personal Details"));
    EXPECT_DOUBLE_EQ(view->font().pointSizeF(), 8.25);
    EXPECT_EQ(view->font().families().front(), QStringLiteral("Tahoma"));
    EXPECT_EQ(qobject_cast<QLabel*>(view->Control(C::lblContactName))->text(), QStringLiteral("Your Name"));
    EXPECT_TRUE(Button(C::cmdOK)->isDefault());
    // QLineEdit's own default limit is 32767 characters, so this holds only if the dialog raises
    // it.
    EXPECT_EQ(Line(C::txtContactName)->maxLength(), std::numeric_limits<int>::max());
    EXPECT_EQ(Address()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(DialogTest, MarksFollowBNeedEmail) {
    // Only the e-mail mark depends on the flag; the name and legend marks show in both rounds, the
    // other two in neither.
    for (const bool need_email : {false, true}) {
        SCOPED_TRACE(need_email);
        frmSupportPersonalDetails m;
        m.bNeedEmail = need_email;
        m.SetBackColor(kButtonFaceColour);
        PersonalDetailsDialog v(m);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        EXPECT_TRUE(v.Control(C::shpWarningName)->isVisible());
        EXPECT_FALSE(v.Control(C::shpWarningCompany)->isVisible());
        EXPECT_FALSE(v.Control(C::shpWarningAddress)->isVisible());
        EXPECT_EQ(v.Control(C::shpWarningEmail)->isVisible(), need_email);
        EXPECT_FALSE(v.Control(C::shpWarningTelephone)->isVisible());
        EXPECT_TRUE(v.Control(C::shpWarningLegend)->isVisible());
        // The mark is a red disc.
        const QImage mark = v.Control(C::shpWarningName)->grab().toImage();
        // The centre pixel is sampled because the corners lie outside the disc and its edge may be
        // blended with the background.
        EXPECT_EQ(mark.pixelColor(mark.width() / 2, mark.height() / 2), QColor(255, 0, 0));
    }
}

TEST_F(DialogTest, TabOrderRunsThroughTheBoxesThenTheButtons) {
    Open();
    // Open() leaves the focus in the name box, so the first Tab must reach the company box. The
    // name box comes last to check that the order wraps round.
    const C order[] = {C::txtCompany, C::txtAddress, C::txtEmail, C::txtTelephone,
                       C::cmdOK,      C::cmdCancel,  C::txtContactName};
    for (const C c : order) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), view->Control(c)) << LayoutOf(c).name;
    }
}

TEST_F(DialogTest, EnterInTheNameBoxPressesOk) {
    Open(true);
    Keys("Ann");
    // Three Tabs lead from the name box through company and address to e-mail, and three Backtabs
    // return, so that Enter is pressed in the name box with both required texts filled in.
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Tab);
    Keys("ann@example.com");
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), Box(C::txtContactName));
    Key(Qt::Key_Return);
    EXPECT_TRUE(model.Closed());
    EXPECT_EQ(model.HowClosed(), frmSupportPersonalDetails::Closing::ByOK);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->result(), QDialog::Accepted);
    EXPECT_EQ(record->ContactName(), "Ann");
    EXPECT_EQ(record->Email(), "ann@example.com");
    EXPECT_TRUE(user.ShownOfKind("message").empty());
}

TEST_F(DialogTest, EnterWithIncompleteDetailsShowsTheMessageAndStaysOpen) {
    Open(false);
    Keys("Ann");
    // Key_Enter is the keypad key and Key_Return the main one; the previous test covers the other.
    Key(Qt::Key_Enter);
    EXPECT_FALSE(model.Closed());
    EXPECT_TRUE(view->isVisible());
    const auto messages = user.ShownOfKind("message");
    ASSERT_EQ(messages.size(), 1u);
    // A name alone is refused even when no e-mail is required, with text 292. The modal test
    // further down requires the e-mail and expects text 291 instead.
    EXPECT_EQ(messages[0].text, *StringTable::Component().LoadText(292));
    EXPECT_EQ(messages[0].icon, MessageIcon::Information);
    // A refused OK must not write to the record, although the name box already holds "Ann".
    EXPECT_EQ(record->ContactName(), "");
}

TEST_F(DialogTest, EnterInTheAddressBoxAddsALine) {
    Open();
    Keys("Ann");
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Box(C::txtAddress));
    // The OK button gives up its default state while the address box has the focus, so that Enter
    // makes a new line instead of closing the dialog.
    EXPECT_FALSE(Button(C::cmdOK)->isDefault());
    Keys("1 High Street");
    Key(Qt::Key_Return);
    Keys("Town");
    Key(Qt::Key_Enter);
    EXPECT_FALSE(model.Closed());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(Address()->toPlainText(), QStringLiteral("1 High Street\nTown\n"));
    // The text box separates lines with a line feed alone, while the model, and later the record,
    // hold carriage return and line feed. Each Enter therefore adds one character in the view and
    // two in the model.
    EXPECT_EQ(model.Text(C::txtAddress), "1 High Street\r\nTown\r\n");
    Key(Qt::Key_Tab);
    // Leaving the address box must give OK its default state back, or Enter in the next box would
    // do nothing.
    EXPECT_TRUE(Button(C::cmdOK)->isDefault());
    Key(Qt::Key_Return);  // in the e-mail box: OK
    // With no e-mail required, a name and an address are enough for OK to be accepted.
    EXPECT_EQ(model.HowClosed(), frmSupportPersonalDetails::Closing::ByOK);
    EXPECT_EQ(record->Address(), "1 High Street\r\nTown\r\n");
}

TEST_F(DialogTest, TabIntoTheCompanyBoxSelectsItsText) {
    // The texts are set before the view exists, so the view has to take them over from the model,
    // and the empty record that Open() assigns afterwards must not clear them.
    model.Load();
    model.SetText(C::txtCompany, "Acme Ltd");
    model.SetText(C::txtEmail, "a@b.example");
    Open();
    Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Box(C::txtCompany));
    EXPECT_EQ(Line(C::txtCompany)->selectedText(), QStringLiteral("Acme Ltd"));
    // The rule is the dialog's own: focus from code selects too, where Qt alone would not.
    Line(C::txtEmail)->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(Line(C::txtEmail)->selectedText(), QStringLiteral("a@b.example"));
    // The address box is not selected.
    Address()->setPlainText(QStringLiteral("Street"));
    // A Tab reason is given on purpose: even the kind of focus that selects text in the line boxes
    // leaves the address unselected.
    Address()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(Address()->textCursor().hasSelection());
}

TEST_F(DialogTest, EscCancels) {
    // The record is filled before Open() so that there is an old value which the typed text could
    // wrongly replace.
    record->SetContactName("Kept");
    Open();
    Keys("Typed");
    Key(Qt::Key_Escape);
    EXPECT_TRUE(model.bCancelled);
    EXPECT_EQ(model.HowClosed(), frmSupportPersonalDetails::Closing::ByCancel);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->result(), QDialog::Rejected);
    EXPECT_EQ(record->ContactName(), "Kept");
}

TEST_F(DialogTest, TheCancelButtonCancelsAndTheCloseControlDoesNot) {
    Open();
    QTest::mouseClick(Button(C::cmdCancel), Qt::LeftButton);
    EXPECT_TRUE(model.bCancelled);
    EXPECT_EQ(model.HowClosed(), frmSupportPersonalDetails::Closing::ByCancel);

    // The first dialog is already closed by its Cancel button, so the close control needs a fresh
    // model and view.
    frmSupportPersonalDetails other;
    other.SetBackColor(kButtonFaceColour);
    PersonalDetailsDialog v(other);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    other.SetText(C::txtContactName, "Typed");
    v.close();
    // The close control leaves bCancelled false, just as the model stands before it is closed, so
    // code that must tell the two apart has to ask HowClosed().
    EXPECT_FALSE(other.bCancelled);
    EXPECT_EQ(other.HowClosed(), frmSupportPersonalDetails::Closing::ByCloseControl);
    EXPECT_FALSE(v.isVisible());
}

TEST_F(DialogTest, BackColourMapsSystemAndPlainColours) {
    model.SetBackColor(0x00336699);  // blue 0x33, green 0x66, red 0x99
    PersonalDetailsDialog v(model);
    EXPECT_EQ(v.BackColour(), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(v.palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
    frmSupportPersonalDetails m2;
    m2.SetBackColor(kButtonFaceColour);
    PersonalDetailsDialog v2(m2);
    // A system colour has no fixed RGB value to compare with, so the expected colour is read from
    // the palette's Button role.
    EXPECT_EQ(v2.BackColour(), v2.palette().color(QPalette::Button));
}

// Runs `step` every few milliseconds, inside modal loops too, until it returns true. A test
// that goes wrong must not hang: after a few seconds every modal window is rejected. A step
// that opens a modal window must do so through Later(), or the polling would stop inside it.
void WhenReady(std::function<bool()> step) {
    // The timer has no parent and outlives this call; the callback disposes of it on both ways
    // out. It uses deleteLater because it runs inside the timer's own signal.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The lambda is not mutable, so the count sits behind a shared pointer to be changed from tick
    // to tick.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, step = std::move(step)] {
        // 500 ticks of 10 ms make about five seconds.
        if (++*tries > 500) {
            ADD_FAILURE() << "the modal window did not do what the test expected";
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            timer->deleteLater();
            return;
        }
        // A step that returns false is called again on the next tick, so it must check for itself
        // how far the test has come.
        if (step()) timer->deleteLater();
    });
    timer->start();
}

void Later(std::function<void()> action) {
    // A zero timeout runs the action when control is next back in the event loop, after the step
    // that queued it has returned.
    QTimer::singleShot(0, qApp, std::move(action));
}

// Bounds a test that runs modal windows: whatever is still modal after a few seconds (a
// message box of a wrongly refused OK, a dialog that does not close) is a failure and is
// rejected, window by window, so that the modal loops end and the test fails in seconds.
class ModalDeadline {
public:
    // The clock starts here, so the object must be created before the modal call and stay in scope
    // until it returns.
    explicit ModalDeadline(int milliseconds = 5000) {
        clock_.start();
        timer_.setInterval(10);
        // The lambda keeps this, which is sound because the timer is a member: destroying the
        // object destroys the timer and with it the connection.
        QObject::connect(&timer_, &QTimer::timeout, [this, milliseconds] {
            if (clock_.elapsed() < milliseconds) return;
            // One window is rejected per tick, the topmost first; a dialog beneath a message box
            // gets its turn on a later tick.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                if (!failed_) ADD_FAILURE() << "a modal window was still open after the deadline";
                // Set after the first report, so that several stuck windows count as one failure.
                failed_ = true;
                modal->reject();
            }
        });
        timer_.start();
    }
    // A copy could not take over the timer, whose callback points to this very object.
    ModalDeadline(const ModalDeadline&) = delete;
    ModalDeadline& operator=(const ModalDeadline&) = delete;

private:
    QElapsedTimer clock_;
    QTimer timer_;
    bool failed_ = false;
};

TEST_F(DialogTest, ShowEditDialogRunsTheQtDialogModally) {
    // WhenReady stops polling once its step returns true, so a window that stays open after the
    // last key press is ended by this deadline.
    const ModalDeadline deadline;
    QtUserInterface qt_ui;
    CSupportUserInfo r(&qt_ui);
    // ShowEditDialog is expected to start with empty boxes: the step finds the company box blank,
    // and after OK the record's company is blank too.
    r.SetCompany("Not shown");
    QString refusal;
    QMessageBox::Icon refusal_icon = QMessageBox::NoIcon;
    int step = 0;
    WhenReady([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return false;
        // While the refusal is up it is the active modal window, above the dialog, so it is looked
        // for first. It is noted and accepted, and the next tick finds the dialog again.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            refusal = box->text();
            refusal_icon = box->icon();
            box->accept();
            return false;
        }
        auto* dialog = qobject_cast<PersonalDetailsDialog*>(modal);
        if (!dialog) return false;
        QWidget* focus = dialog->Control(C::txtContactName);
        if (step == 0) {
            EXPECT_EQ(qobject_cast<QLineEdit*>(dialog->Control(C::txtCompany))->text(), QString());
            QTest::keyClicks(focus, "Ann");
            // This press opens the refusal's own modal loop. Queued through Later(), it lets the
            // step return first, so polling goes on and can answer the message box.
            Later([focus] { QTest::keyClick(focus, Qt::Key_Return); });  // refused: no e-mail
            ++step;
            return false;
        }
        // Nothing more is typed until the refusal has been seen, because the queued Return may not
        // have been handled yet.
        if (refusal.isEmpty()) return false;
        QWidget* email = dialog->Control(C::txtEmail);
        email->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(email, "ann@example.com");
        Later([email] { QTest::keyClick(email, Qt::Key_Return); });
        return true;
    });
    EXPECT_TRUE(r.ShowEditDialog(true));
    EXPECT_EQ(refusal.toStdString(), *StringTable::Component().LoadText(291));
    EXPECT_EQ(refusal_icon, QMessageBox::Information);
    EXPECT_EQ(r.ContactName(), "Ann");
    EXPECT_EQ(r.Email(), "ann@example.com");
    EXPECT_EQ(r.Company(), "");
}

TEST_F(DialogTest, ShowEditDialogReturnsFalseOnEsc) {
    const ModalDeadline deadline;
    QtUserInterface qt_ui;
    CSupportUserInfo r(&qt_ui);
    WhenReady([&] {
        auto* dialog = qobject_cast<PersonalDetailsDialog*>(QApplication::activeModalWidget());
        if (!dialog) return false;
        // The Esc is queued so that the dialog closes after the polling callback has finished, not
        // within it.
        Later([dialog] { QTest::keyClick(dialog->Control(C::txtContactName), Qt::Key_Escape); });
        return true;
    });
    EXPECT_FALSE(r.ShowEditDialog());
}

}  // namespace
}  // namespace twsupport::qt
