#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/files/files.h"
#include "platform/internet/internet.h"
#include "twsupport/event_loop.h"
#include "twsupport/support_configuration.h"
#include "twsupport/support_file_generator.h"
#include "twsupport/support_user_info.h"
#include "twsupport/user_interface.h"

namespace twsupport {

// A one-shot timer on the host's loop. Enabling an enabled timer queues nothing more;
// the handler disables the timer before it runs its work.
class OneShotTimer {
public:
    OneShotTimer(std::chrono::milliseconds interval, std::function<void()> work)
        : interval_(interval), work_(std::move(work)) {}
    ~OneShotTimer() { Disable(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void SetLoop(EventLoop* loop) { loop_ = loop; }
    bool Enabled() const { return id_ != 0; }
    void Enable() {
        if (Enabled()) return;
        id_ = loop_->StartTimer(interval_, [this] {
            id_ = 0;
            work_();
        });
    }
    void Disable() {
        if (!Enabled()) return;
        loop_->CancelTimer(id_);
        id_ = 0;
    }

private:
    std::chrono::milliseconds interval_;
    std::function<void()> work_;
    EventLoop* loop_ = nullptr;
    EventLoop::TimerId id_ = 0;
};

inline constexpr const char* kDefaultEmailSubject = "New Support File";

// An upload that broke part-way: the next transmission of the same file, product and stem
// goes to the same remote name and resumes.
struct PendingUpload {
    std::string support_file;
    std::string product_ref;
    std::string stem;
    std::string name;  // the upload name, without ".zip"
    platform::UploadAttempt attempt;
    bool arrived = false;  // the whole file is on the server; the staff are yet to be told
};

struct SupportFileGenerator::State {
    explicit State(SupportFileGenerator& owner, HostServices services);

    // Host services.
    std::unique_ptr<UserInterface> own_ui;
    UserInterface* ui = nullptr;
    EventLoop* loop = nullptr;
    SupportFileGeneratorEvents* sink = nullptr;

    // The two lists; a registry entry is "<root><\path>\0<export file>".
    std::vector<std::string> files;
    std::vector<std::string> registry_keys;
    // Sources of entries the user took out.
    std::set<std::string> excluded;
    // The last plan shown (PlanSupportFile), which the next build packs: its files with
    // their groups, the information text's place among them, and what would stop it.
    struct ShownPlan {
        std::vector<platform::PlannedFile> files;
        std::vector<SupportFileGroup> groups;
        std::size_t info_at = 0;
    };
    std::optional<ShownPlan> shown_plan;
    std::string plan_error;
    std::shared_ptr<CSupportUserInfo> user;
    std::unique_ptr<cSupportConfiguration> configuration;

    std::int32_t support_file_size = 0;
    std::string email_subject;
    std::string email_body;
    std::string sent_file;
    std::string created_file;
    // created_file's descriptor, held while we have the file, so that no other run's
    // cleaner takes it for a killed run's leftover; -1 without one.
    int created_held = -1;
    // Deletes created_file (and lets it go); nothing when there is none.
    void RemoveCreatedFile();
    // Lets created_file go without deleting it: it is no longer ours.
    void ReleaseCreatedFile();
    // The SHA-256 of created_file, kept while the file is the one it was computed from.
    struct Checksum {
        std::string path;
        platform::FileInfo info;
        std::string hex;
    };
    mutable Checksum checksum;
    std::string config_file_section;
    std::string email_support_id;
    std::string filename;
    std::string last_customer_id;
    std::string product_data;  // of the last TransmitSupportFile, for the outbox
    bool include_debug_files = true;
    bool include_app_data = true;
    bool raise_errors = false;
    bool cancel = false;
    // Zip progress counters; kept across runs.
    std::int32_t current_item = 0;
    std::int32_t item_count = 0;

    std::optional<PendingUpload> pending_upload;
    TransmissionReport last_transmission;
    // An outbox item is being sent: its failure is not kept again, its success not forgotten.
    bool sending_outbox = false;
    std::string sending_id;  // that item
    // The outbox item that the last failure of `kept_from` left; a later success of the
    // same file removes it, so it is not sent twice.
    std::string kept_id;
    std::string kept_from;

    OneShotTimer tmrStartAsyncGenerate;
    OneShotTimer tmrStartAsyncTransmit;

    // Raising events: a missing sink hears nothing.
    SupportFileGeneratorEvents& Events();
};

// The stem of an upload's name: the customer ID and the product data, each kept to the
// characters a file name may hold.
std::string UploadStem(const std::string& customer_id, const std::string& product_data);
// A transmission's status when the support configuration could not be had (sftfOK when it was).
SupportFileTransmitStatus ConfigurationStatus(enGetSupportConfigResult got);

// Keeps a failed transmission of `support_file` in the outbox (component/outbox.cpp), with
// what the State says of it; a message through the UI tells what was dropped or why it
// could not be kept.
void KeepInOutbox(SupportFileGenerator::State& m, const std::string& support_file,
                  SupportFileTransmitStatus status);
// After a transmission of `support_file` delivered it: its kept item is not needed.
void ForgetKept(SupportFileGenerator::State& m, const std::string& support_file);
// The outbox item being sent has arrived under `name`: recorded before the staff are told,
// so that a send cut off meanwhile is not uploaded again, only told.
void NoteArrived(SupportFileGenerator::State& m, const std::string& name);

// The progress of a build from the zip writer's counters.
float CreationProgressValue(std::int32_t current_item, std::int32_t item_count,
                            std::int32_t percent);
// The host took a group out after the plan was shown: its entries leave the plan too (the
// plan only ever narrows; what the host adds after it needs a plan of its own).
void DropFromShownPlan(SupportFileGenerator::State& m, SupportFileGroup group);
// Reads "NNNNNi of M" into the counters; unchanged when " of " is absent.
void ReadMajorStatus(const std::string& item_text, std::int32_t& current_item,
                     std::int32_t& item_count);
// The default location of the configuration, without a scheme.
std::string DefaultConfigLocation();

}  // namespace twsupport
