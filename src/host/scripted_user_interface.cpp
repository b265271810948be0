/*
 * Stands in for a user: calls are answered from queues filled beforehand, and nothing is
 * displayed. Messages, inputs, dialogs, confirmations and the start of progress are first recorded
 * in shown_ under a kind, then answered from the front of their queue. An empty queue gives a
 * fixed answer instead of failing.
 */
#include "twsupport/scripted_user_interface.h"

#include "twsupport/personal_details.h"

namespace twsupport {

// Returns copies in the order shown; the kind must match exactly one of the words set below, such
// as "message" or "save", or the result is empty.
std::vector<ScriptedUserInterface::Shown> ScriptedUserInterface::ShownOfKind(
    const std::string& kind) const {
    std::vector<Shown> out;
    for (const auto& s : shown_) {
        if (s.kind == kind) out.push_back(s);
    }
    return out;
}

MessageResult ScriptedUserInterface::ShowMessage(const std::string& text, const std::string& title,
                                                 MessageIcon icon, MessageButtons buttons) {
    Shown s;
    s.kind = "message";
    s.text = text;
    s.title = title;
    s.icon = icon;
    shown_.push_back(std::move(s));
    // A queued result is returned whatever buttons were asked for, so it has to suit the message.
    if (!message_results_.empty()) {
        const auto r = message_results_.front();
        message_results_.pop_front();
        return r;
    }
    return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::OK;
}

std::string ScriptedUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                            const std::string& default_text) {
    Shown s;
    s.kind = "input";
    s.text = prompt;
    s.title = title;
    s.default_text = default_text;
    shown_.push_back(std::move(s));
    if (!inputs_.empty()) {
        auto r = std::move(inputs_.front());
        inputs_.pop_front();
        return r;
    }
    return default_text;
}

std::optional<std::string> ScriptedUserInterface::ShowSaveDialog(const SaveDialogRequest& request) {
    Shown s;
    s.kind = "save";
    s.title = request.title;
    s.save = request;
    shown_.push_back(std::move(s));
    if (!save_paths_.empty()) {
        auto r = std::move(save_paths_.front());
        save_paths_.pop_front();
        return r;
    }
    return std::nullopt;
}

// Loads the dialog before the script touches it, as the console view does; without a script the
// dialog is cancelled.
void ScriptedUserInterface::ShowPersonalDetails(frmSupportPersonalDetails& dialog) {
    Shown s;
    s.kind = "details";
    shown_.push_back(std::move(s));
    dialog.Load();
    if (details_.empty()) {
        dialog.Cancel();
        return;
    }
    // Taken out of the queue before it runs, so a dialog opened from inside the script gets the
    // next one.
    auto script = std::move(details_.front());
    details_.pop_front();
    script(dialog);
}

// A running balance: two calls with true and one with false leave 1, and 0 means they were paired.
void ScriptedUserInterface::SetBusy(bool busy) { busy_ += busy ? 1 : -1; }
void ScriptedUserInterface::DoEvents() { ++do_events_; }

void ScriptedUserInterface::BeginProgress(const std::string& title) {
    Shown s;
    s.kind = "progress";
    s.title = title;
    shown_.push_back(std::move(s));
}

// Keeps only the amounts done, one for each call, repeats included.
bool ScriptedUserInterface::UpdateProgress(std::uint64_t done, std::uint64_t) {
    progress_.push_back(done);
    return true;
}

bool ScriptedUserInterface::ConfirmReplace(const std::string& destination) {
    Shown s;
    s.kind = "replace";
    s.text = destination;
    shown_.push_back(std::move(s));
    // Agrees when nothing is queued, where the console would default to no.
    if (confirms_.empty()) return true;
    const bool r = confirms_.front();
    confirms_.pop_front();
    return r;
}

bool ScriptedUserInterface::ConfirmCreateFolder(const std::string& folder) {
    Shown s;
    s.kind = "folder";
    s.text = folder;
    shown_.push_back(std::move(s));
    // Shares its queue with ConfirmReplace, so answers must be queued in the order in which both
    // questions come.
    if (confirms_.empty()) return true;
    const bool r = confirms_.front();
    confirms_.pop_front();
    return r;
}

}  // namespace twsupport
