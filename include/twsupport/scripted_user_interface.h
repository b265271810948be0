#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "twsupport/user_interface.h"

namespace twsupport {

// A user for hosts' own tests: answers are queued in advance, everything shown is recorded.
// A call without a queued answer behaves like a user who presses Enter: a prompt gives its
// default text, a message box OK (Yes for a question), a question of the copy yes; a save
// dialog without a queued path is cancelled, and so is a details dialog without a script.
class TWSUPPORT_API ScriptedUserInterface : public UserInterface {
public:
    struct Shown {
        std::string kind;  // "message", "input", "save", "details", "progress", "replace", "folder"
        std::string text;
        std::string title;
        MessageIcon icon = MessageIcon::None;
        std::string default_text;
        SaveDialogRequest save;
    };

    void QueueInput(std::string answer) { inputs_.push_back(std::move(answer)); }
    void QueueMessageResult(MessageResult result) { message_results_.push_back(result); }
    // nullopt queues a cancelled save dialog.
    void QueueSavePath(std::optional<std::string> path) { save_paths_.push_back(std::move(path)); }
    void QueueConfirm(bool answer) { confirms_.push_back(answer); }
    // Plays the user's part inside the personal details dialog.
    void QueueDetails(std::function<void(frmSupportPersonalDetails&)> script) {
        details_.push_back(std::move(script));
    }

    const std::vector<Shown>& ShownItems() const { return shown_; }
    std::vector<Shown> ShownOfKind(const std::string& kind) const;
    int BusyDepth() const { return busy_; }
    int DoEventsCalls() const { return do_events_; }
    const std::vector<std::uint64_t>& ProgressValues() const { return progress_; }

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
    bool ConfirmReplace(const std::string& destination) override;
    bool ConfirmCreateFolder(const std::string& folder) override;

private:
    std::deque<std::string> inputs_;
    std::deque<MessageResult> message_results_;
    std::deque<std::optional<std::string>> save_paths_;
    std::deque<bool> confirms_;
    std::deque<std::function<void(frmSupportPersonalDetails&)>> details_;
    std::vector<Shown> shown_;
    std::vector<std::uint64_t> progress_;
    int busy_ = 0;
    int do_events_ = 0;
};

}  // namespace twsupport
