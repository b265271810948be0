/*
 * Carries the component's calls out to a C host's function tables and brings the answers back.
 * Each outgoing call passes the host's context pointer first, and strings go out as pointers that
 * hold only during the call. Where the host must return text, fire a timer or work a dialog, it
 * gets a pointer to a small struct and calls back through the extern "C" functions at the end. An
 * absent table member is handled per adapter: the user interface uses the console, the event loop
 * throws, and properties and events are skipped.
 */
#include "capi/host_adapters.h"

#include <stdexcept>

#include "capi/handles.h"
#include "platform/host_defaults.h"
#include "twsupport/personal_details.h"

// What the host holds while it waits. It sits inside its Pending entry, so the pointer is good
// only until the timer has fired or been cancelled.
struct twsupport_timer {
    twsupport::capi::CEventLoop* loop;
    twsupport::EventLoop::TimerId id;
};

namespace twsupport::capi {

// The table is copied, so the caller's struct may go away afterwards, but what its context points
// to must outlive this object. Fallback is decided per call, so one dialog may be the host's and
// the next the console's.
CUserInterface::CUserInterface(const twsupport_user_interface& c)
    : c_(c), console_(platform::DefaultUserInterface()) {}

CUserInterface::~CUserInterface() = default;

MessageResult CUserInterface::ShowMessage(const std::string& text, const std::string& title,
                                          MessageIcon icon, MessageButtons buttons) {
    if (!c_.show_message) return console_->ShowMessage(text, title, icon, buttons);
    const int answer = c_.show_message(c_.context, text.c_str(), title.c_str(),
                                       static_cast<int>(icon), static_cast<int>(buttons));
    switch (answer) {
        case TWSUPPORT_ANSWER_OK:
            return MessageResult::OK;
        case TWSUPPORT_ANSWER_YES:
            return MessageResult::Yes;
        case TWSUPPORT_ANSWER_NO:
            return MessageResult::No;
        default:
            return MessageResult::Cancel;  // an unknown answer is the safe one
    }
}

std::string CUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                     const std::string& default_text) {
    if (!c_.input_box) return console_->InputBox(prompt, title, default_text);
    // Starts out empty, so a host that never calls twsupport_answer_set returns "", which
    // BuildSupportFile takes as a cancelled prompt.
    twsupport_answer answer;
    c_.input_box(c_.context, prompt.c_str(), title.c_str(), default_text.c_str(), &answer);
    return answer.text;
}

std::optional<std::string> CUserInterface::ShowSaveDialog(const SaveDialogRequest& request) {
    if (!c_.save_dialog) return console_->ShowSaveDialog(request);
    // Descriptions and patterns alternate in one string: {"Zip files", "*.zip"} and {"All files",
    // "*.*"} become "Zip files|*.zip|All files|*.*".
    std::string filters;
    for (const auto& [description, pattern] : request.filters) {
        if (!filters.empty()) filters += '|';
        filters += description + '|' + pattern;
    }
    twsupport_answer answer;
    const twsupport_bool chosen =
        c_.save_dialog(c_.context, request.title.c_str(), filters.c_str(), request.selected_filter,
                       request.initial_folder.c_str(), request.initial_file_name.c_str(),
                       request.default_extension.c_str(), &answer);
    // A host that reports a choice but sets no file name counts as having cancelled.
    if (!chosen || answer.text.empty()) return std::nullopt;
    return answer.text;
}

void CUserInterface::ShowPersonalDetails(frmSupportPersonalDetails& dialog) {
    if (!c_.edit_details) return console_->ShowPersonalDetails(dialog);
    // The handle is on this stack frame, so the host must finish with it before edit_details
    // returns.
    twsupport_details_dialog handle{&dialog};
    c_.edit_details(c_.context, &handle);
    // A host may return without calling OK or Cancel; the dialog still ends up closed for the
    // caller.
    if (!dialog.Closed()) dialog.CloseControl();
}

void CUserInterface::SetBusy(bool busy) {
    if (c_.set_busy)
        c_.set_busy(c_.context, CBool(busy));
    else
        console_->SetBusy(busy);
}

void CUserInterface::DoEvents() {
    if (c_.do_events)
        c_.do_events(c_.context);
    else
        console_->DoEvents();
}

void CUserInterface::BeginProgress(const std::string& title) {
    if (c_.begin_progress)
        c_.begin_progress(c_.context, title.c_str());
    else
        console_->BeginProgress(title);
}

bool CUserInterface::UpdateProgress(std::uint64_t done, std::uint64_t total) {
    if (!c_.update_progress) return console_->UpdateProgress(done, total);
    // The C table takes doubles, which hold byte counts exactly up to 2^53.
    return c_.update_progress(c_.context, static_cast<double>(done), static_cast<double>(total)) !=
           0;
}

void CUserInterface::EndProgress() {
    if (c_.end_progress)
        c_.end_progress(c_.context);
    else
        console_->EndProgress();
}

bool CUserInterface::ConfirmReplace(const std::string& destination) {
    if (!c_.confirm_replace) return console_->ConfirmReplace(destination);
    return c_.confirm_replace(c_.context, destination.c_str()) != 0;
}

bool CUserInterface::ConfirmCreateFolder(const std::string& folder) {
    if (!c_.confirm_create_folder) return console_->ConfirmCreateFolder(folder);
    return c_.confirm_create_folder(c_.context, folder.c_str()) != 0;
}

// Allocated on its own so that its address, which the host keeps as a twsupport_timer pointer,
// stays put while the map changes. host_id stays 0 until start_timer has returned.
struct CEventLoop::Pending {
    twsupport_timer timer;
    unsigned long host_id;
    std::function<void()> callback;
};

CEventLoop::CEventLoop(const twsupport_event_loop& c) : c_(c) {}

// Withdraws the host's outstanding timers before their entries are freed, since firing one later
// would reach into a loop that is gone.
CEventLoop::~CEventLoop() {
    for (auto& [id, pending] : pending_) {
        if (c_.cancel_timer) c_.cancel_timer(c_.context, pending->host_id);
    }
}

// Registers the timer under an id of this class, then asks the host to start it. The entry must be
// in the map before start_timer is called, because the host may fire from inside that call and
// Fire looks the id up. Throws if the host has no start_timer or returns 0; otherwise the returned
// id may belong to a timer that has already fired, and cancelling that one does nothing.
EventLoop::TimerId CEventLoop::StartTimer(std::chrono::milliseconds delay,
                                          std::function<void()> callback) {
    if (!c_.start_timer) throw std::runtime_error("the host's event loop has no start_timer");
    const TimerId id = next_id_++;
    auto pending = std::make_unique<Pending>(Pending{{this, id}, 0, std::move(callback)});
    twsupport_timer* timer = &pending->timer;
    auto& slot = pending_[id];
    slot = std::move(pending);
    // The host takes an int. A delay of 30 days is 2,592,000,000 ms, above the limit of
    // 2,147,483,647, so it is cut to that limit, about 24.8 days.
    const auto ms = delay.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(delay.count());
    const unsigned long host_id = c_.start_timer(c_.context, ms, timer);
    // Zero is the host's sign of failure; the entry goes before the throw so that the callback is
    // not kept.
    if (host_id == 0) {
        pending_.erase(id);
        throw std::runtime_error("the host's event loop could not start a timer");
    }
    // The host may have fired it already from inside start_timer.
    if (auto it = pending_.find(id); it != pending_.end()) it->second->host_id = host_id;
    return id;
}

// An id that is unknown, already fired or already cancelled is ignored.
void CEventLoop::CancelTimer(TimerId id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // Copied out first, because erasing the entry frees it.
    const unsigned long host_id = it->second->host_id;
    pending_.erase(it);
    if (c_.cancel_timer && host_id != 0) c_.cancel_timer(c_.context, host_id);
}

// Runs the callback at most once per id. It is noexcept because its caller is the host's C code.
void CEventLoop::Fire(TimerId id) noexcept {
    // Taking the entry out before the call lets the callback start new timers or cancel its own id
    // without disturbing the one that is running; the node keeps the callback alive until this
    // method returns.
    auto node = pending_.extract(id);
    if (node.empty()) return;
    try {
        node.mapped()->callback();
    } catch (...) {
        // The worker's outcome reaches the host through the events; nothing crosses into C.
    }
}

// Keeps a missing property apart from an empty one: nullopt when the host returns false, "" when
// it returns true without setting a text.
std::optional<std::string> CPropertyBag::ReadProperty(const std::string& name) {
    if (!c_.read_property) return std::nullopt;
    twsupport_answer answer;
    if (!c_.read_property(c_.context, name.c_str(), &answer)) return std::nullopt;
    return answer.text;
}

void CPropertyBag::WriteProperty(const std::string& name, const std::string& value) {
    // Without a write_property the value is dropped and the caller is not told.
    if (c_.write_property) c_.write_property(c_.context, name.c_str(), value.c_str());
}

namespace {

// The Cancel argument as an int the C handler can change.
template <class Handler>
void WithCancel(bool& Cancel, Handler&& handler) {
    int cancel = CBool(Cancel);
    handler(&cancel);
    // Any nonzero value means cancel. The handler sees the current state and may also clear it:
    // entering with 1 and leaving 0 withdraws a cancel that was already set.
    Cancel = cancel != 0;
}

}  // namespace

// In this and the events below, nothing reads c_ once the handler has returned, which is what lets
// a handler replace the table through Set.
void CEvents::CreationStarted() {
    if (c_.creation_started) c_.creation_started(c_.context);
}
void CEvents::CreationProgress(float Progress, bool& Cancel) {
    if (c_.creation_progress)
        WithCancel(Cancel,
                   [&](int* cancel) { c_.creation_progress(c_.context, Progress, cancel); });
}
void CEvents::CreationFinished(const std::string& Filename) {
    if (c_.creation_finished) c_.creation_finished(c_.context, Filename.c_str());
}
void CEvents::CreationError(SupportFileGenerateStatus Reason, const std::string& Description) {
    if (c_.creation_error) c_.creation_error(c_.context, Reason, Description.c_str());
}
void CEvents::TransmissionStarted() {
    if (c_.transmission_started) c_.transmission_started(c_.context);
}
void CEvents::TransmissionProgress(float Progress, bool& Cancel) {
    if (c_.transmission_progress)
        WithCancel(Cancel,
                   [&](int* cancel) { c_.transmission_progress(c_.context, Progress, cancel); });
}
void CEvents::TransmissionFinished() {
    if (c_.transmission_finished) c_.transmission_finished(c_.context);
}
void CEvents::TransmissionError(SupportFileTransmitStatus Reason, const std::string& Description) {
    if (c_.transmission_error) c_.transmission_error(c_.context, Reason, Description.c_str());
}
void CEvents::TransmissionWarning(SupportFileWarning Reason, bool& Cancel) {
    if (c_.transmission_warning)
        WithCancel(Cancel,
                   [&](int* cancel) { c_.transmission_warning(c_.context, Reason, cancel); });
}
void CEvents::SaveFinished(const std::string& Filename) {
    if (c_.save_finished) c_.save_finished(c_.context, Filename.c_str());
}
void CEvents::SaveError(const std::string& Filename, const std::string& Description) {
    if (c_.save_error) c_.save_error(c_.context, Filename.c_str(), Description.c_str());
}
// ReportLeftOut raises this once per file with a known path, before the build's CreationFinished
// or its final CreationError.
void CEvents::CreationItemLeftOut(const std::string& Name, const std::string& Source,
                                  const std::string& Reason) {
    if (c_.creation_item_left_out) {
        c_.creation_item_left_out(c_.context, Name.c_str(), Source.c_str(), Reason.c_str());
    }
}

}  // namespace twsupport::capi

extern "C" {

// Copies the text, so the host may free its own at once. Null text is stored as empty.
void twsupport_answer_set(twsupport_answer* answer, const char* text) {
    if (!answer) return;
    try {
        answer->text = text ? text : "";
    } catch (...) {
        // When the copy fails the answer becomes empty, which a save dialog reads as no choice,
        // rather than keeping an earlier text.
        answer->text.clear();
    }
}

// Reads the timer before Fire can check its id, so the pointer must still belong to a pending
// timer.
void twsupport_timer_fire(twsupport_timer* timer) {
    if (timer) timer->loop->Fire(timer->id);
}

// box counts from 0 through kDetailsBoxes. Null stands for a null dialog, an index out of range
// and a failure alike.
char* twsupport_details_dialog_box_text(const twsupport_details_dialog* dialog, int box) {
    if (!dialog || box < 0 || box >= static_cast<int>(twsupport::kDetailsBoxes.size()))
        return nullptr;
    try {
        return twsupport::capi::Duplicate(
            dialog->dialog->Text(twsupport::kDetailsBoxes[static_cast<std::size_t>(box)]));
    } catch (...) {
        return nullptr;
    }
}

// Returns 0 on success, otherwise an error code that, unlike the null from the getter, tells a bad
// argument from lack of memory.
int twsupport_details_dialog_set_box_text(twsupport_details_dialog* dialog, int box,
                                          const char* text) {
    if (!dialog || box < 0 || box >= static_cast<int>(twsupport::kDetailsBoxes.size()))
        return TWSUPPORT_ERR_INVALID_ARGUMENT;
    try {
        dialog->dialog->SetText(twsupport::kDetailsBoxes[static_cast<std::size_t>(box)],
                                twsupport::capi::Text(text));
        return 0;
    } catch (const std::bad_alloc&) {
        return TWSUPPORT_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return TWSUPPORT_ERR_INTERNAL;
    }
}

char* twsupport_details_dialog_description(const twsupport_details_dialog* dialog) {
    if (!dialog) return nullptr;
    try {
        return twsupport::capi::Duplicate(
            dialog->dialog->Text(twsupport::DetailsControl::lblDescription));
    } catch (...) {
        return nullptr;
    }
}

twsupport_bool twsupport_details_dialog_need_email(const twsupport_details_dialog* dialog) {
    return dialog ? twsupport::capi::CBool(dialog->dialog->bNeedEmail) : TWSUPPORT_FALSE;
}

// Returns whether the dialog is closed after OK, not merely that OK ran: if it stays open the
// result is false, and the host can let the user correct the boxes and call again.
twsupport_bool twsupport_details_dialog_ok(twsupport_details_dialog* dialog) {
    if (!dialog) return TWSUPPORT_FALSE;
    try {
        dialog->dialog->OK();
    } catch (...) {
        return TWSUPPORT_FALSE;
    }
    return twsupport::capi::CBool(dialog->dialog->Closed());
}

// A failure here is not reported; ShowPersonalDetails closes a dialog that is still open when the
// host returns.
void twsupport_details_dialog_cancel(twsupport_details_dialog* dialog) {
    if (!dialog) return;
    try {
        dialog->dialog->Cancel();
    } catch (...) {
    }
}

}  // extern "C"
