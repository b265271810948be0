/*
 * Turns the component's requests for messages, input, files and progress into modal Qt dialogs and
 * hands the answers back as plain values and UTF-8 strings. Each window opens over whatever
 * Parent() finds at that moment, so a question asked during a copy lands on the progress window. A
 * dialog closed without an answer gives the caller the cancelling one where there is one. Two
 * things last between calls: the progress window, from BeginProgress to EndProgress, and the count
 * of nested busy requests, which must be balanced for the cursor to return.
 */
#include "twsupport/qt/qt_user_interface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include "twsupport/personal_details.h"
#include "twsupport/qt/personal_details_dialog.h"

namespace twsupport::qt {
namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Exclamation: return QMessageBox::Warning;
        case MessageIcon::Critical: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
        case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

constexpr int kProgressSteps = 1000;

}  // namespace

QtUserInterface::QtUserInterface(QWidget* parent) : parent_(parent) {}

// A busy state left open is unwound here, since the override cursor belongs to the whole
// application and would outlast this object.
QtUserInterface::~QtUserInterface() {
    progress_.reset();
    while (busy_depth_ > 0) SetBusy(false);
}

QWidget* QtUserInterface::Parent() const {
    // The progress window goes first so that other windows appear on top of it. It is skipped once
    // hidden, as it is after its Cancel is pressed.
    if (progress_ && progress_->isVisible()) return progress_.get();
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (parent_) return parent_->window();
    return QApplication::activeWindow();
}

MessageResult QtUserInterface::ShowMessage(const std::string& text, const std::string& title,
                                           MessageIcon icon, MessageButtons buttons) {
    QMessageBox box(BoxIcon(icon), FromUtf8(title), FromUtf8(text), QMessageBox::NoButton, Parent());
    switch (buttons) {
        case MessageButtons::OK:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OKCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
    box.exec();
    const auto* clicked = box.clickedButton();
    // With no button clicked, standardButton gives NoButton, which falls to the default and on to
    // the escape answers below.
    switch (box.standardButton(const_cast<QAbstractButton*>(clicked))) {
        case QMessageBox::Cancel: return MessageResult::Cancel;
        case QMessageBox::Yes: return MessageResult::Yes;
        case QMessageBox::No: return MessageResult::No;
        case QMessageBox::Ok: return MessageResult::OK;
        default: break;
    }
    // Closed without a button: the escape answer.
    switch (buttons) {
        case MessageButtons::OK: return MessageResult::OK;
        case MessageButtons::OKCancel: return MessageResult::Cancel;
        case MessageButtons::YesNo: return MessageResult::No;
    }
    return MessageResult::OK;
}

std::string QtUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                      const std::string& default_text) {
    QInputDialog dialog(Parent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(FromUtf8(title));
    dialog.setLabelText(FromUtf8(prompt));
    dialog.setTextValue(FromUtf8(default_text));
    // Cancel and an accepted empty box both give an empty string; the caller cannot tell them
    // apart.
    if (dialog.exec() != QDialog::Accepted) return "";
    return dialog.textValue().toStdString();
}

std::optional<std::string> QtUserInterface::ShowSaveDialog(const SaveDialogRequest& request) {
    QFileDialog dialog(Parent(), FromUtf8(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& [description, pattern] : request.filters) {
        QString patterns = FromUtf8(pattern);
        // Qt separates patterns with spaces: "*.zip;*.txt" becomes "(*.zip *.txt)" after the
        // description.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << FromUtf8(description) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The filter number counts from 1: with two filters, 2 selects filters[1], while 0 or 3
        // leaves Qt's own choice.
        if (request.selected_filter >= 1 && request.selected_filter <= filters.size()) {
            dialog.selectNameFilter(filters[request.selected_filter - 1]);
        }
    }
    if (!request.initial_folder.empty()) dialog.setDirectory(FromUtf8(request.initial_folder));
    if (!request.initial_file_name.empty()) dialog.selectFile(FromUtf8(request.initial_file_name));
    dialog.setDefaultSuffix(FromUtf8(request.default_extension));
    // The copy asks about replacing a file itself, unless the request wants the dialog to.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (request.flags & kOverwritePrompt) == 0);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

void QtUserInterface::ShowPersonalDetails(frmSupportPersonalDetails& dialog) {
    dialog.Load();
    PersonalDetailsDialog view(dialog, Parent());
    view.exec();
    // A view closed from outside (the application quitting) closes like the close control.
    if (!dialog.Closed()) dialog.CloseControl();
}

// Only the first of nested requests sets the cursor and only the last release restores it; a
// release without a request is ignored. Two true calls need two false ones.
void QtUserInterface::SetBusy(bool busy) {
    if (busy) {
        if (busy_depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busy_depth_ > 0 && --busy_depth_ == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void QtUserInterface::DoEvents() { QCoreApplication::processEvents(); }

void QtUserInterface::BeginProgress(const std::string& title) {
    // The old window is dropped before Parent() is asked, or the new one could become the child of
    // a window about to be deleted.
    progress_.reset();
    auto progress = std::make_unique<QProgressDialog>(Parent());
    progress->setWindowTitle(FromUtf8(title));
    progress->setLabelText(FromUtf8(title));
    progress->setRange(0, kProgressSteps);
    progress->setMinimumDuration(0);
    // Reaching the last step must not hide or reset the window, as the copy ends it through
    // EndProgress.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setValue(0);
    progress->show();
    progress_ = std::move(progress);
    QCoreApplication::processEvents();
}

bool QtUserInterface::UpdateProgress(std::uint64_t done, std::uint64_t total) {
    if (!progress_) BeginProgress("");
    // Counts are scaled to 1000 steps because 64-bit values do not fit the bar's int range: 3 of 8
    // gives 375. A total of 0 counts as complete, and done beyond total stops at 1000.
    const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    progress_->setValue(static_cast<int>(fraction * kProgressSteps));
    // Lets the window repaint and a press on Cancel arrive, so the answer below is current.
    QCoreApplication::processEvents();
    return !progress_->wasCanceled();
}

void QtUserInterface::EndProgress() { progress_.reset(); }

bool QtUserInterface::ConfirmReplace(const std::string& destination) {
    // No is the default, so pressing Enter by habit does not overwrite a file.
    return QMessageBox::question(Parent(), QStringLiteral("Confirm File Replace"),
                                 QStringLiteral("The file \"%1\" already exists.\n\nDo you want to replace it?")
                                     .arg(FromUtf8(destination)),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool QtUserInterface::ConfirmCreateFolder(const std::string& folder) {
    // Unlike for replacing a file, Enter agrees here; closing the box by Esc still declines.
    return QMessageBox::question(Parent(), QStringLiteral("Confirm Create Folder"),
                                 QStringLiteral("The folder \"%1\" does not exist.\n\nDo you want to create it?")
                                     .arg(FromUtf8(folder)),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace twsupport::qt
