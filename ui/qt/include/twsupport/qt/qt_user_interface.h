#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "twsupport/qt/export.h"
#include "twsupport/user_interface.h"

class QProgressDialog;

namespace twsupport::qt {

// The library's user interface in Qt Widgets: message boxes with their icons, the one-line
// prompt, the save dialog, the personal details dialog, the copy's progress window and its
// questions, the busy cursor and DoEvents. Every call is modal and belongs on the GUI
// thread; a QApplication must exist.
class TWSUPPORT_QT_API QtUserInterface : public UserInterface {
public:
    // Windows open over `parent`; without one, over the active window.
    explicit QtUserInterface(QWidget* parent = nullptr);
    ~QtUserInterface() override;

    void SetParent(QWidget* parent) { parent_ = parent; }
    QWidget* Parent() const;

    MessageResult ShowMessage(const std::string& text, const std::string& title,
                              MessageIcon icon, MessageButtons buttons) override;
    std::string InputBox(const std::string& prompt, const std::string& title,
                         const std::string& default_text) override;
    std::optional<std::string> ShowSaveDialog(const SaveDialogRequest& request) override;
    void ShowPersonalDetails(frmSupportPersonalDetails& dialog) override;
    void SetBusy(bool busy) override;
    void DoEvents() override;
    void BeginProgress(const std::string& title) override;
    bool UpdateProgress(std::uint64_t done, std::uint64_t total) override;
    void EndProgress() override;
    bool ConfirmReplace(const std::string& destination) override;
    bool ConfirmCreateFolder(const std::string& folder) override;

    // The flag of a save request that makes the dialog itself confirm replacing a file;
    // without it the copy asks (ConfirmReplace).
    static constexpr std::int32_t kOverwritePrompt = 0x2;

private:
    QPointer<QWidget> parent_;
    std::unique_ptr<QProgressDialog> progress_;
    int busy_depth_ = 0;
};

}  // namespace twsupport::qt
