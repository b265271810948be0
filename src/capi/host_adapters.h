/*
 * Declares adapters that each hold a copy of one C function table and implement a C++ interface of
 * the component on top of it. The component calls the virtual methods, and these call the table
 * with its context pointer. The two structs at the top are what the host sees only as opaque
 * pointers: it passes them back to the C functions to hand over text or to work the details
 * dialog.
 */
#pragma once

// The C host interfaces as the component's UserInterface, EventLoop, PropertyBag and
// event sink. A member the host left NULL falls back on the console user interface.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "twsupport/event_loop.h"
#include "twsupport/property_bag.h"
#include "twsupport/support_file_generator.h"
#include "twsupport/twsupport_c.h"
#include "twsupport/user_interface.h"

// Lives on the stack of the adapter method that asks, so the host may use it only during that
// callback.
struct twsupport_answer {
    std::string text;
};

// Borrows the dialog; destroying the handle leaves the dialog alone.
struct twsupport_details_dialog {
    twsupport::frmSupportPersonalDetails* dialog;
};

namespace twsupport::capi {

class CUserInterface : public UserInterface {
public:
    explicit CUserInterface(const twsupport_user_interface& c);
    ~CUserInterface() override;

    MessageResult ShowMessage(const std::string& text, const std::string& title, MessageIcon icon,
                              MessageButtons buttons) override;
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

private:
    twsupport_user_interface c_;
    // Takes the calls whose member in c_ is null.
    std::unique_ptr<UserInterface> console_;
};

// Pending timers hold a raw pointer to this object, so it must stay at the same address while any
// is outstanding.
class CEventLoop : public EventLoop {
public:
    explicit CEventLoop(const twsupport_event_loop& c);
    ~CEventLoop() override;

    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void CancelTimer(TimerId id) override;
    // Called through twsupport_timer_fire.
    void Fire(TimerId id) noexcept;

private:
    struct Pending;
    twsupport_event_loop c_;
    // Keyed by this class's own ids, not the host's. An entry leaves when its timer fires, is
    // cancelled or fails to start.
    std::map<TimerId, std::unique_ptr<Pending>> pending_;
    // Ids count upwards and are not handed out again when a timer ends, so a late CancelTimer
    // cannot hit a newer timer.
    TimerId next_id_ = 1;
};

class CPropertyBag : public PropertyBag {
public:
    explicit CPropertyBag(const twsupport_property_bag& c) : c_(c) {}
    std::optional<std::string> ReadProperty(const std::string& name) override;
    void WriteProperty(const std::string& name, const std::string& value) override;

private:
    twsupport_property_bag c_;
};

class CEvents : public SupportFileGeneratorEvents {
public:
    // Value-initialised, so every handler is null and events go nowhere until Set supplies a
    // table.
    CEvents() : c_() {}
    // A handler may call this from inside an event: the object stays, its table changes.
    void Set(const twsupport_events* c) { c_ = c ? *c : twsupport_events(); }

    void CreationStarted() override;
    void CreationProgress(float Progress, bool& Cancel) override;
    void CreationFinished(const std::string& Filename) override;
    void CreationError(SupportFileGenerateStatus Reason, const std::string& Description) override;
    void TransmissionStarted() override;
    void TransmissionProgress(float Progress, bool& Cancel) override;
    void TransmissionFinished() override;
    void TransmissionError(SupportFileTransmitStatus Reason,
                           const std::string& Description) override;
    void TransmissionWarning(SupportFileWarning Reason, bool& Cancel) override;
    void SaveFinished(const std::string& Filename) override;
    void SaveError(const std::string& Filename, const std::string& Description) override;
    void CreationItemLeftOut(const std::string& Name, const std::string& Source,
                             const std::string& Reason) override;

private:
    twsupport_events c_;
};

}  // namespace twsupport::capi
