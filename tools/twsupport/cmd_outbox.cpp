/*
 * Implements the `outbox` subcommand: it registers the command line, then lists, sends or drops
 * kept support files through a SupportFileGenerator. Parsed options reach RunOutbox, which sets up
 * the generator, checks whether ids fit the action and hands over to List, Send or Drop. While
 * sending, an OutboxEvents object receives the generator's callbacks; it passes interrupts on as a
 * cancel request and records whether an error was already printed, which Send reads after each
 * item. Send and Drop carry on after a failing item and return the status of the last failure.
 */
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

// Declared ahead of its definition because the lambda in kOutbox calls it.
int RunOutbox(const OutboxOptions& o);

const Command kOutbox("outbox", "list, send or drop the support files kept for later", [](CLI::App& app) {
    // The options are filled in during parsing, after this lambda has returned. The returned
    // callable holds a shared_ptr copy, which keeps the bound fields alive until the command runs.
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
             "64 for a usage error.\n"
             "--json prints {\"items\": [{\"id\", \"queued_at\", \"size\", \"customer_id\",\n"
             "\"product\", \"attempts\", \"last_status\", \"bytes_sent\"}]} (list),\n"
             "{\"sent\": [ID], \"failed\": [{\"id\", \"status\", \"error\"}]} (send),\n"
             "{\"dropped\": [ID], \"unknown\": [ID]} (drop).");
    app.add_option("ACTION", o->action, "list, send or drop")->type_name("")->required();
    app.add_option("ID", o->ids, "the items")->type_name("");
    AddOutputFlags(app, true);
    return [o] { return RunOutbox(*o); };
});

// One instance serves a whole Send run, so its state carries over from item to item. Send must
// clear error_shown before each item; error_text may stay stale because it is read only when
// error_shown is set.
class OutboxEvents : public SupportFileGeneratorEvents {
public:
    void TransmissionProgress(float Progress, bool& Cancel) override {
        // Cancel is only ever raised here, never cleared, so a request already made by the caller
        // stands.
        if (Interrupted()) Cancel = true;
        if (progress_) progress_->Update(Progress);
    }
    void TransmissionFinished() override {
        if (progress_) progress_->Finish();
    }
    void TransmissionError(SupportFileTransmitStatus, const std::string& Description) override {
        // The progress display is ended before the message is printed, so the two do not mix.
        if (progress_) progress_->Finish();
        Error("outbox", ForTerminal(Description));
        error_shown = true;
        error_text = Description;
    }
    // Tells Send that the description has already gone to the user, so that it does not report the
    // same failure twice.
    bool error_shown = false;
    std::string error_text;

private:
    // Empty under quiet or JSON output, hence the check before each use. The choice is made at
    // construction, so the output flags must be parsed by then.
    std::optional<ProgressOutput> progress_ =
        Output().quiet || Output().json ? std::nullopt : std::optional<ProgressOutput>(std::in_place, "Uploading");
};

int List(SupportFileGenerator& c) {
    const auto items = c.OutboxItems();
    if (Output().json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& i : items) {
            list.push_back({{"id", i.Id},
                            {"queued_at", FormatTimeIso(static_cast<std::time_t>(i.QueuedAt))},
                            {"size", i.Size},
                            {"customer_id", i.CustomerID},
                            {"product", i.ProductRef},
                            {"attempts", i.Attempts},
                            {"last_status", static_cast<int>(i.LastStatus)},
                            {"bytes_sent", i.BytesSent}});
        }
        PrintJson({{"items", list}});
    }
    if (items.empty()) {
        Say("The outbox is empty.\n");
        return kExitOk;
    }
    for (const auto& i : items) {
        char size[32];
        // Right-aligns sizes in ten columns: 1234 gets six leading spaces. A longer number widens
        // the field rather than being cut, and any 64-bit value fits the buffer.
        std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(i.Size));
        std::string line = i.Id + "  " + FormatTime(static_cast<std::time_t>(i.QueuedAt)) + "  " +
                           size + " bytes  " + ForTerminal(i.CustomerID) + "  " +
                           ForTerminal(i.ProductRef) + "  " + std::to_string(i.Attempts) +
                           (i.Attempts == 1 ? " attempt" : " attempts");
        // A last status means something only after an attempt, so the text line leaves it out for
        // an item never tried.
        if (i.Attempts > 0) line += ", last status " + std::to_string(static_cast<int>(i.LastStatus));
        if (i.BytesSent > 0) line += ", " + std::to_string(i.BytesSent) + " bytes already sent";
        Say(line + "\n");
    }
    return kExitOk;
}

// Takes ids by value because an empty list is filled with every id in the outbox. That list is
// fixed before the first send, so items leaving the outbox do not disturb the loop.
int Send(SupportFileGenerator& c, std::vector<std::string> ids) {
    if (ids.empty()) {
        for (const auto& i : c.OutboxItems()) ids.push_back(i.Id);
        if (ids.empty()) {
            PrintJson({{"sent", nlohmann::json::array()}, {"failed", nlohmann::json::array()}});
            Say("The outbox is empty.\n");
            return kExitOk;
        }
    }
    nlohmann::json sent = nlohmann::json::array(), failed = nlohmann::json::array();
    InstallInterruptHandler();
    OutboxEvents events;
    c.SetEventSink(&events);
    int result = kExitOk;
    for (const auto& id : ids) {
        // Stops before the next item once interrupted. Results so far are still printed; ids not
        // reached appear in neither array.
        if (Interrupted()) break;
        if (!Output().quiet && !Output().json) {
            Print(stderr, "Sending %s...\n", ForTerminal(id).c_str());
        }
        events.error_shown = false;
        // Callbacks may set events.error_shown during this call, so the flag is reset just before
        // it and read only afterwards.
        const SupportFileTransmitStatus status = c.SendOutboxItem(id);
        NoteUnverifiedConfiguration("outbox", c.Configuration());
        if (status == sftfOK || status == sftfEmailNotifyFailed) {
            WarnOfTheWay("outbox", c.LastTransmission());
        }
        // Holds the unfiltered reason for the JSON output; only the copy printed to the terminal
        // goes through ForTerminal.
        std::string why;
        if (status == sftfOK) {
            Say("Sent " + id + "; " + HowTold(c.LastTransmission()) + "\n");
        } else if (status == sftfEmailNotifyFailed) {
            const std::string cause = c.LastTransmission().MailError;
            why = id + " was sent, but the notification e-mail could not be sent" +
                  (cause.empty() ? "" : " (" + cause + ")") +
                  ", so the support staff have not been told.";
            Error("outbox", ForTerminal(why));
        } else if (status == sftfSourceFileNotFound) {
            why = "there is no item " + id + " in the outbox";
            // This case and the one above come before the error_shown test, so their own wording
            // is used even if a callback has reported something.
            Error("outbox", ForTerminal(why));
        } else if (events.error_shown) {
            // Already printed by TransmissionError, so the text is only copied for the JSON
            // result.
            why = events.error_text;
        } else {
            why = id + " was not sent: " +
                  (status == sftfSupportCFGFileNotFound ? ConfigurationFailure(c.Configuration())
                                                        : ExitMeaning("outbox", status)) +
                  " (status " + std::to_string(static_cast<int>(status)) + "); it stays in the outbox";
            Error("outbox", ForTerminal(why));
        }
        // An item whose notification failed counts as both sent and failed. If A succeeds, B ends
        // with sftfEmailNotifyFailed and C succeeds, sent is [A, B, C], failed holds B, and the
        // result is B's status, since a later success does not reset it.
        if (status == sftfOK || status == sftfEmailNotifyFailed) sent.push_back(id);
        if (status != sftfOK) {
            failed.push_back({{"id", id}, {"status", static_cast<int>(status)}, {"error", why}});
            result = status;
        }
    }
    // The generator outlives the local events object, so the pointer to it must be withdrawn
    // before returning.
    c.SetEventSink(nullptr);
    PrintJson({{"sent", sent}, {"failed", failed}});
    return result;
}

int Drop(SupportFileGenerator& c, const std::vector<std::string>& ids) {
    int result = kExitOk;
    nlohmann::json dropped = nlohmann::json::array(), unknown = nlohmann::json::array();
    for (const auto& id : ids) {
        if (c.DropOutboxItem(id)) {
            Say("Dropped " + id + ".\n");
            dropped.push_back(id);
        } else {
            Error("outbox", "there is no item " + ForTerminal(id) + " in the outbox");
            unknown.push_back(id);
            // Unknown ids do not stop the loop; the remaining items are still dropped.
            result = sftfSourceFileNotFound;
        }
    }
    PrintJson({{"dropped", dropped}, {"unknown", unknown}});
    return result;
}

int RunOutbox(const OutboxOptions& o) {
    const std::string& action = o.action;
    const std::vector<std::string>& ids = o.ids;

    // ui and loop are declared before the generator that is given their addresses, so they are
    // destroyed after it.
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
        // Unlike send, where no id means all items, drop insists on ids, so a bare `drop` cannot
        // empty the outbox.
        if (ids.empty()) return UsageError("outbox", "give the id of each item to drop");
        return Drop(c, ids);
    }
    return UsageError("outbox", "unknown action '" + action + "': give list, send or drop");
}

}  // namespace
}  // namespace twsupport::cli
