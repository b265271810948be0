// An example host: a window that places the support file component and offers its jobs.
//
//   twsupport-qt-host                      the window
//   twsupport-qt-host --screenshot FILE [--generate]
//       shows it with sample values (and, with --generate, after making a support file,
//       sending what the review lists and answering the e-mail prompt by itself), saves it
//       as PNG and exits
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include <twsupport/qt/twsupport_qt.h>
#include <twsupport/twsupport.h>

namespace {

using namespace twsupport;

// Shows the support file component in a window and runs its jobs from buttons. HostWindow is both
// the form and the component's event sink: a button copies fields into the generator and starts a
// job through Run, and the component calls back into the window while that job is still on the
// stack. The progress events let Qt handle input in between, so Cancel and closing work during a
// job, and busy_ keeps a second job from starting. Text crosses between Qt and the component as
// UTF-8. With --screenshot, main fills in samples and drives the same window by timers.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// There is no default, so compilers can warn when the enum gains a value that has no name here. A
// value outside the list gives "?".
const char* GenerateStatusName(SupportFileGenerateStatus status) {
    switch (status) {
        case sfgfOK: return "sfgfOK";
        case sfgfNoUserInfo: return "sfgfNoUserInfo";
        case sfgfNoTempFolder: return "sfgfNoTempFolder";
        case sfgfUserCancelled: return "sfgfUserCancelled";
    }
    return "?";
}

// Looks the name up by position, so the list must follow the order of the enum's values, starting
// at 0. A negative value turns into a huge index through the cast and gives "?", like one past the
// end.
const char* TransmitStatusName(SupportFileTransmitStatus status) {
    static const char* const names[] = {
        "sftfOK", "sftfNoInternet", "sftfUnableToConnect", "sftfUnableToWriteFile",
        "sftfUnableToReadSourceFile", "sftfUserCancelled", "sftfSupportCFGFileNotFound",
        "sftfNoCustomerID", "sftfSourceFileNotFound", "sftfNoEmailAddress", "sftfFileTooLarge",
        "sftfNoProductRef", "sftfEmailNotifyFailed", "sftfEmailAddressBlocked", "sftfUIDBlocked"};
    const auto i = static_cast<std::size_t>(status);
    return i < std::size(names) ? names[i] : "?";
}

class HostWindow : public QWidget, public SupportFileGeneratorEvents {
public:
    HostWindow() {
        setWindowTitle(QStringLiteral("Support file - Qt host example"));
        setWindowIcon(qt::SupportFileGeneratorWidget::Icon());

        // The component, placed on the form like any control.
        component_ = new qt::SupportFileGeneratorWidget(this);
        // Comes before the fields below are filled, since they take their first subject and
        // product reference from the generator.
        Generator().InitNew();
        // Hands over a plain pointer to this window; the destructor takes it back.
        Generator().SetEventSink(this);

        auto* header = new QHBoxLayout;
        header->addWidget(component_, 0, Qt::AlignTop);
        auto* intro = new QLabel(QStringLiteral(
            "<b>SupportFileGenerator</b><br>Fill in the support case, then make a support file, "
            "keep a copy of it or send it to technical support."));
        intro->setWordWrap(true);
        header->addWidget(intro, 1);

        details_ = new QLabel;
        details_->setWordWrap(true);
        // These are details the user typed, so text such as "<b>" must appear as it is and not as
        // formatting.
        details_->setTextFormat(Qt::PlainText);

        support_id_ = new QLineEdit;
        subject_ = new QLineEdit(Q(Generator().EmailSubject()));
        body_ = new QPlainTextEdit;
        // Tab moves on to the next field here and types no tab character.
        body_->setTabChangesFocus(true);
        body_->setFixedHeight(fontMetrics().lineSpacing() * 4 + 10);
        auto* support_case = new QGroupBox(QStringLiteral("Support case"));
        auto* case_form = new QFormLayout(support_case);
        case_form->addRow(QStringLiteral("Your details:"), details_);
        case_form->addRow(QStringLiteral("Support reference:"), support_id_);
        case_form->addRow(QStringLiteral("Subject:"), subject_);
        case_form->addRow(QStringLiteral("Message:"), body_);

        customer_id_ = new QLineEdit;
        product_ref_ = new QLineEdit(Q(Generator().ConfigFileSection()));
        product_data_ = new QLineEdit;
        auto* sending = new QGroupBox(QStringLiteral("Sending"));
        auto* send_form = new QFormLayout(sending);
        send_form->addRow(QStringLiteral("Customer ID:"), customer_id_);
        send_form->addRow(QStringLiteral("Product reference:"), product_ref_);
        send_form->addRow(QStringLiteral("Product data:"), product_data_);

        details_button_ = new QPushButton(QStringLiteral("Details\u2026"));
        generate_button_ = new QPushButton(QStringLiteral("Generate"));
        cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
        save_button_ = new QPushButton(QStringLiteral("Save\u2026"));
        send_button_ = new QPushButton(QStringLiteral("Send\u2026"));
        auto* buttons = new QHBoxLayout;
        for (auto* b : {details_button_, generate_button_, cancel_button_, save_button_, send_button_}) {
            buttons->addWidget(b);
        }

        progress_ = new QProgressBar;
        progress_->setRange(0, 100);
        progress_->setValue(0);
        progress_->setFormat(QStringLiteral("%p%"));
        log_ = new QPlainTextEdit;
        log_->setReadOnly(true);
        log_->setMinimumHeight(fontMetrics().lineSpacing() * 7);

        // Both forms' fields start in one column.
        int label_width = 0;
        for (auto* form : {case_form, send_form}) {
            for (int row = 0; row < form->rowCount(); ++row) {
                // itemAt gives null for a row without a label.
                if (auto* item = form->itemAt(row, QFormLayout::LabelRole)) {
                    label_width = std::max(label_width, item->widget()->sizeHint().width());
                }
            }
        }
        for (auto* form : {case_form, send_form}) {
            for (int row = 0; row < form->rowCount(); ++row) {
                if (auto* item = form->itemAt(row, QFormLayout::LabelRole)) {
                    item->widget()->setMinimumWidth(label_width);
                }
            }
        }

        // Installing the layout on this window makes it the parent of the widgets added, also
        // those in nested layouts, so Qt deletes them with the window.
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(header);
        layout->addWidget(support_case);
        layout->addWidget(sending);
        layout->addLayout(buttons);
        layout->addWidget(progress_);
        // The stretch of 1 gives the log the extra height when the window grows.
        layout->addWidget(log_, 1);

        connect(details_button_, &QPushButton::clicked, this, [this] { EditDetails(); });
        connect(generate_button_, &QPushButton::clicked, this, [this] { Generate(); });
        connect(cancel_button_, &QPushButton::clicked, this, [this] {
            // Only asks for the stop. The click arrives inside a progress event, with the job
            // still running further up the stack, and the buttons change back when the job returns
            // to Run.
            Generator().CancelOperation();
            Log(QStringLiteral("Cancel asked for."));
        });
        connect(save_button_, &QPushButton::clicked, this, [this] { Save(); });
        connect(send_button_, &QPushButton::clicked, this, [this] { Send(); });

        // These two need the labels, the buttons and the generator, so they come after all of them
        // are set up.
        ShowDetails();
        UpdateButtons();
        Log(QStringLiteral("Ready."));
        // Comes last, so that the height hint counts the whole content.
        resize(520, sizeHint().height());
    }

    // The component is a child widget and is deleted only later, in the base class destructor. It
    // is still alive here, and without this line it would keep a pointer to a window that is half
    // gone.
    ~HostWindow() override { Generator().SetEventSink(nullptr); }

    // The generator belongs to the component widget, so the reference is good only as long as that
    // widget lives.
    SupportFileGenerator& Generator() { return component_->Generator(); }

    // Fills the form only. The generator gets these texts when Generate or Send copies them.
    void FillSample() {
        support_id_->setText(QStringLiteral("SR-20417"));
        subject_->setText(QStringLiteral("Reports stop printing after the update"));
        body_->setPlainText(QStringLiteral("Since version 4.2 the monthly report stops after page 3."));
        customer_id_->setText(QStringLiteral("AB-1234"));
        product_ref_->setText(QStringLiteral("Ledger"));
        product_data_->setText(QStringLiteral("Ledger 4.2"));
    }

    // The sample's contact details, in the record only (nothing is stored).
    void SampleDetails() {
        auto user = Generator().SupportUserInfo();
        user->SetContactName("Ada Lovelace");
        user->SetCompany("Analytical Engines Ltd");
        user->SetEmail("ada@example.com");
        ShowDetails();
    }
    // click() does nothing on a disabled button. The slot runs directly, so this returns only
    // after the review and the job are over.
    void PressGenerate() { generate_button_->click(); }
    void Log(const QString& line) {
        log_->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss  ")) + line);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The component is working inside a call of ours: ask it to stop, close after.
        if (busy_) {
            Generator().CancelOperation();
            // Run looks at this after the job and then closes the window. By that time busy_ is
            // false, so the second close event goes through.
            close_when_done_ = true;
            // Closing now could end the application while the component is still working further
            // up the stack.
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }

    // Events of the component.
    void CreationStarted() override { Log(QStringLiteral("CreationStarted")); }
    // The bool could cancel from here but is left alone, since the Cancel button goes through
    // CancelOperation. The value is a percentage for the bar's range of 0 to 100, cut to whole
    // numbers: 42.9 shows as 42.
    void CreationProgress(float progress, bool&) override {
        progress_->setValue(static_cast<int>(progress));
        // Lets the Cancel button be pressed while the file is built.
        QCoreApplication::processEvents();
    }
    void CreationFinished(const std::string& file) override {
        // Fills the bar whatever the last progress value was.
        progress_->setValue(100);
        Log(QStringLiteral("CreationFinished: ") + Q(file));
    }
    void CreationError(SupportFileGenerateStatus reason, const std::string& description) override {
        // Passing both texts in one arg call puts them in together, so a "%1" or "%2" inside the
        // description is not replaced in turn.
        Log(QStringLiteral("CreationError %1: %2").arg(QLatin1String(GenerateStatusName(reason)), Q(description)));
    }
    void TransmissionStarted() override { Log(QStringLiteral("TransmissionStarted")); }
    void TransmissionProgress(float progress, bool&) override {
        progress_->setValue(static_cast<int>(progress));
        // Keeps the window alive during the upload, as for creation. A click on Generate, Save or
        // Send cannot start another job from here, because UpdateButtons has disabled them.
        QCoreApplication::processEvents();
    }
    void TransmissionFinished() override {
        progress_->setValue(100);
        Log(QStringLiteral("TransmissionFinished"));
        // What the event does not say: how the file went and how the staff were told.
        const TransmissionReport report = Generator().LastTransmission();
        if (report.UploadWithoutTls) {
            Log(QStringLiteral("The upload server refused AUTH TLS: the file went without TLS"));
        }
        // An empty text means there is no error to report for the address.
        if (!report.NotifyAddressError.empty()) {
            Log(QStringLiteral("The notification address could not be called: ") +
                Q(report.NotifyAddressError));
        }
        // MailWithTls is looked at only when a mail went out; otherwise nothing is logged about
        // mail.
        if (report.ToldByMail) {
            Log(report.MailWithTls ? QStringLiteral("The staff were told by e-mail, with TLS")
                                   : QStringLiteral("The staff were told by e-mail, without TLS"));
        }
    }
    void TransmissionError(SupportFileTransmitStatus reason, const std::string& description) override {
        Log(QStringLiteral("TransmissionError %1: %2").arg(QLatin1String(TransmitStatusName(reason)), Q(description)));
    }
    void TransmissionWarning(SupportFileWarning, bool& cancel) override {
        Log(QStringLiteral("TransmissionWarning: the file is larger than the configured warning size"));
        // Blocks until the question is answered, while the component waits for cancel. Only the
        // answer No sets it to true.
        cancel = component_->UserInterface().ShowMessage(
                     "The support file is large and may take a while to send. Send it anyway?",
                     "Send support file", MessageIcon::Question, MessageButtons::YesNo) ==
                 MessageResult::No;
    }
    void SaveFinished(const std::string& file) override { Log(QStringLiteral("SaveFinished: ") + Q(file)); }
    void SaveError(const std::string& file, const std::string& description) override {
        Log(QStringLiteral("SaveError %1: %2").arg(Q(file), Q(description)));
    }

private:
    void ShowDetails() {
        const auto user = Generator().SupportUserInfo();
        QStringList parts;
        for (const auto* field : {&user->ContactName(), &user->Company(), &user->Email()}) {
            if (!field->empty()) parts << Q(*field);
        }
        details_->setText(parts.isEmpty() ? QStringLiteral("(none yet: press Details\u2026)")
                                          : parts.join(QStringLiteral(", ")));
    }

    // Call this after each change of busy_ or of the created file, since nothing else keeps the
    // buttons in step. Cancel works only during a job, the others only outside one; Save and Send
    // also need a file.
    void UpdateButtons() {
        const bool have_file = !Generator().CreatedFile().empty();
        details_button_->setEnabled(!busy_);
        generate_button_->setEnabled(!busy_);
        cancel_button_->setEnabled(busy_);
        save_button_->setEnabled(!busy_ && have_file);
        send_button_->setEnabled(!busy_ && have_file);
    }

    // Runs one job of the component with the buttons set for it.
    template <typename Job>
    void Run(Job job) {
        // Set before the job starts, as the job handles clicks and close events while it runs, and
        // both the buttons and closeEvent depend on this flag.
        busy_ = true;
        progress_->setValue(0);
        UpdateButtons();
        // Runs in the window's own thread and returns only when the job is over; the component's
        // events arrive during this call.
        job();
        busy_ = false;
        // The job may have made or removed the file, so Save and Send are worked out anew.
        UpdateButtons();
        ShowDetails();
        // Closes from the event loop and not right here, so that Run and the click that started it
        // have returned first. With this as context, the call is dropped if the window is gone by
        // then.
        if (close_when_done_) QTimer::singleShot(0, this, &QWidget::close);
    }

    bool EditDetails() {
        const bool ok = Generator().SupportUserInfo()->ShowEditDialog(false);
        Log(ok ? QStringLiteral("Personal details closed.") : QStringLiteral("Personal details cancelled."));
        ShowDetails();
        return ok;
    }

    void Generate() {
        auto user = Generator().SupportUserInfo();
        // The component refuses to generate without enough details, so ask for them first.
        if (!user->InfoSufficient(false)) {
            // The result is not used: what counts is whether the record is good enough afterwards,
            // so it is checked again.
            EditDetails();
            if (!user->InfoSufficient(false)) {
                Log(QStringLiteral("A support file needs your name or company, and an address or e-mail."));
                return;
            }
        }
        // The form's texts reach the generator only here. This has to come before the review,
        // which is built from the generator and would otherwise show older values.
        Generator().SetEmailSupportID(S(support_id_->text()));
        Generator().SetEmailSubject(S(subject_->text()));
        Generator().SetEmailBody(S(body_->toPlainText()));
        // The user sees what the file will carry, and may take things out, before it is made.
        qt::ReviewDialog review(Generator(), this);
        // Returning here leaves the earlier support file in place, since Cleanup runs only inside
        // the job below.
        if (review.exec() != QDialog::Accepted) {
            Log(QStringLiteral("Generation cancelled at the review."));
            return;
        }
        Run([this] {
            // Clears a cancel left over from an earlier run; the previous file goes too.
            Generator().Cleanup();
            // In the foreground, so the prompt's own cancel comes back as a status.
            const auto status = Generator().GenerateSupportFile(true);
            Log(QStringLiteral("GenerateSupportFile: ") + QLatin1String(GenerateStatusName(status)));
        });
    }

    void Save() {
        // No status is read here; the outcome comes through SaveFinished or SaveError.
        Run([this] { Generator().SaveSupportFile(); });
    }

    void Send() {
        // Passed on at each Send, so a reference changed after the file was made still counts for
        // sending.
        Generator().SetConfigFileSection(S(product_ref_->text()));
        Run([this] {
            // Sends the file the generator made last. Send is enabled only while CreatedFile is
            // not empty, so there is a path to pass.
            const auto status = Generator().TransmitSupportFile(
                Generator().CreatedFile(), S(customer_id_->text()), "", S(product_data_->text()));
            Log(QStringLiteral("TransmitSupportFile: ") + QLatin1String(TransmitStatusName(status)));
        });
    }

    // None of these pointers owns its widget; Qt's parent and child tree does.
    qt::SupportFileGeneratorWidget* component_ = nullptr;
    QLabel* details_ = nullptr;
    QLineEdit* support_id_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QLineEdit* customer_id_ = nullptr;
    QLineEdit* product_ref_ = nullptr;
    QLineEdit* product_data_ = nullptr;
    QPushButton* details_button_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    // True exactly while Run has a job on the stack.
    bool busy_ = false;
    // Set by a close during a job and read by Run once the job is over.
    bool close_when_done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first widget. The window is declared after it and so is destroyed
    // before it.
    QApplication app(argc, argv);
    QString screenshot;
    bool generate = false;
    // Taken from Qt and not from argv, so that options Qt handles itself are already gone.
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        // The ++i also steps over the file name, so it is not read as an option. With no name
        // after it, --screenshot is ignored and the window opens as usual.
        if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) screenshot = args[++i];
        if (args[i] == QLatin1String("--generate")) generate = true;
    }
    HostWindow window;
    // Without a screenshot file the program is a normal application, and --generate has no effect.
    if (screenshot.isEmpty()) {
        window.show();
        return app.exec();
    }
    window.FillSample();
    window.SampleDetails();
    window.show();
    if (generate) {
        // Plays the user at the e-mail prompt: confirms the address shown.
        auto* answer = new QTimer(&app);
        // A modal dialog runs an event loop of its own, so this timer keeps firing while
        // PressGenerate waits inside one.
        QObject::connect(answer, &QTimer::timeout, &app, [] {
            // The cast gives null for any other dialog, so only the e-mail prompt and the review
            // are answered. The active dialog is asked for again on the next line, since accepting
            // the first may have changed it.
            if (auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) prompt->accept();
            if (auto* review = qobject_cast<qt::ReviewDialog*>(QApplication::activeModalWidget())) review->accept();
        });
        answer->start(20);
    }
    // The delay gives the window time to appear and be laid out. The references to window,
    // generate and screenshot stay good because main is still inside exec when this runs.
    QTimer::singleShot(200, &app, [&] {
        if (generate) window.PressGenerate();  // returns when the file is made
        // Draws the window into an image directly, so other windows in front of it do not matter.
        const bool ok = window.grab().save(screenshot);
        std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(screenshot));
        // Ends the exec call below with 0 or 1, which scripts can test. It works because the loop
        // is already running when the timer fires.
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
