#include <twsupport/twsupport.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "command.h"
#include "configuration_notes.h"
#include "console_output.h"
#include "transmission_report.h"
#include "zip_listing.h"

namespace twsupport::cli {
namespace {

struct OutboxOptions {
    std::string action;
    std::vector<std::string> ids;
};

int RunOutbox(const OutboxOptions& o);

const Command kOutbox("outbox", "list, send or drop the support files kept for later", [](CLI::App& app) {
    auto o = std::make_shared<OutboxOptions>();
    Describe(app,
             "Usage: twsupport outbox list\n"
             "       twsupport outbox send [ID...]\n"
             "       twsupport outbox drop ID...\n\n"
             "The outbox keeps support files that could not be sent yet: those given to\n"
             "'twsupport transmit --queue', and, with the setting outbox_keep_failed=on, those\n"
             "whose transmission failed for a reason that may pass (no connection, a time-out,\n"
             "a broken upload). It is a private folder of yours (setting outbox_dir), bounded by\n"
             "the settings outbox_max_count and outbox_max_bytes; the oldest files go first.\n\n"
             "  list   the kept files, oldest first: id, when kept, size, customer ID, product,\n"
             "         attempts and the last status\n"
             "  send   sends the given items (all when none is given), oldest first, resuming a\n"
             "         broken upload where the server allows it; a sent item leaves the outbox,\n"
             "         also when the support staff could not be told (status 12), and an item\n"
             "         that arrived before a send was cut off is only told the next time\n"
             "  drop   removes the given items",
             "Exit status: 0 when every item given was sent (or dropped); otherwise the status\n"
             "of the last one that failed (as for 'twsupport transmit'), 8 for an unknown id;\n"
             "64 for a usage error.");
    app.add_option("ACTION", o->action, "list, send or drop")->type_name("")->required();
    app.add_option("ID", o->ids, "the items")->type_name("");
    AddOutputFlags(app, false);
    return [o] { return RunOutbox(*o); };
});

class OutboxEvents : public SupportFileGeneratorEvents {
public:
    void TransmissionProgress(float Progress, bool& Cancel) override {
        if (Interrupted()) Cancel = true;
        if (progress_) progress_->Update(Progress);
    }
    void TransmissionFinished() override {
        if (progress_) progress_->Finish();
    }
    void TransmissionError(SupportFileTransmitStatus, const std::string& Description) override {
        if (progress_) progress_->Finish();
        Error("outbox", ForTerminal(Description));
        error_shown = true;
    }
    bool error_shown = false;

private:
    std::optional<ProgressOutput> progress_ =
        Output().quiet ? std::nullopt : std::optional<ProgressOutput>(std::in_place, "Uploading");
};

int List(SupportFileGenerator& c) {
    const auto items = c.OutboxItems();
    if (items.empty()) {
        Say("The outbox is empty.\n");
        return kExitOk;
    }
    for (const auto& i : items) {
        char size[32];
        std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(i.Size));
        std::string line = i.Id + "  " + FormatTime(static_cast<std::time_t>(i.QueuedAt)) + "  " +
                           size + " bytes  " + ForTerminal(i.CustomerID) + "  " +
                           ForTerminal(i.ProductRef) + "  " + std::to_string(i.Attempts) +
                           (i.Attempts == 1 ? " attempt" : " attempts");
        if (i.Attempts > 0) line += ", last status " + std::to_string(static_cast<int>(i.LastStatus));
        if (i.BytesSent > 0) line += ", " + std::to_string(i.BytesSent) + " bytes already sent";
        Say(line + "\n");
    }
    return kExitOk;
}

int Send(SupportFileGenerator& c, std::vector<std::string> ids) {
    if (ids.empty()) {
        for (const auto& i : c.OutboxItems()) ids.push_back(i.Id);
        if (ids.empty()) {
            Say("The outbox is empty.\n");
            return kExitOk;
        }
    }
    InstallInterruptHandler();
    OutboxEvents events;
    c.SetEventSink(&events);
    int result = kExitOk;
    for (const auto& id : ids) {
        if (Interrupted()) break;
        if (!Output().quiet) std::fprintf(stderr, "Sending %s...\n", ForTerminal(id).c_str());
        events.error_shown = false;
        const SupportFileTransmitStatus status = c.SendOutboxItem(id);
        NoteUnverifiedConfiguration("outbox", c.Configuration());
        if (status == sftfOK || status == sftfEmailNotifyFailed) {
            WarnOfTheWay("outbox", c.LastTransmission());
        }
        if (status == sftfOK) {
            Say("Sent " + id + "; " + HowTold(c.LastTransmission()) + "\n");
        } else if (status == sftfEmailNotifyFailed) {
            const std::string cause = c.LastTransmission().MailError;
            Error("outbox", id + " was sent, but the notification e-mail could not be sent" +
                                (cause.empty() ? "" : " (" + ForTerminal(cause) + ")") +
                                ", so the support staff have not been told.");
            result = status;
        } else {
            if (status == sftfSourceFileNotFound) {
                Error("outbox", "there is no item " + ForTerminal(id) + " in the outbox");
            } else if (!events.error_shown) {
                Error("outbox", id + " was not sent (status " + std::to_string(static_cast<int>(status)) +
                                    "); it stays in the outbox");
            }
            result = status;
        }
    }
    c.SetEventSink(nullptr);
    return result;
}

int Drop(SupportFileGenerator& c, const std::vector<std::string>& ids) {
    int result = kExitOk;
    for (const auto& id : ids) {
        if (c.DropOutboxItem(id)) {
            Say("Dropped " + id + ".\n");
        } else {
            Error("outbox", "there is no item " + ForTerminal(id) + " in the outbox");
            result = sftfSourceFileNotFound;
        }
    }
    return result;
}

int RunOutbox(const OutboxOptions& o) {
    const std::string& action = o.action;
    const std::vector<std::string>& ids = o.ids;

    CliUserInterface ui;
    SimpleEventLoop loop;
    SupportFileGenerator c({&ui, &loop});
    c.InitNew();
    if (action == "list") {
        if (!ids.empty()) return UsageError("outbox", "list takes no id");
        return List(c);
    }
    if (action == "send") return Send(c, ids);
    if (action == "drop") {
        if (ids.empty()) return UsageError("outbox", "give the id of each item to drop");
        return Drop(c, ids);
    }
    return UsageError("outbox", "unknown action '" + action + "': give list, send or drop");
}

}  // namespace
}  // namespace twsupport::cli
