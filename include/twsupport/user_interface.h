#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "twsupport/export.h"

namespace twsupport {

class frmSupportPersonalDetails;

enum class MessageIcon { None, Information, Exclamation, Critical, Question };
enum class MessageButtons { OK, OKCancel, YesNo };
enum class MessageResult { OK, Cancel, Yes, No };

// What the save dialog shows. `filters` are (description, pattern) pairs; `selected_filter`
// is the 1-based pair to preselect.
struct SaveDialogRequest {
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;
    int selected_filter = 1;
    std::string initial_folder;
    std::string initial_file_name;
    std::string default_extension;
    std::int32_t flags = 0;
};

// Everything the library shows to the person at the keyboard. Every call is made on the
// host's user-interface thread and is modal: it returns when the user is done. Texts are
// UTF-8. An implementation may run pending events of the host inside any of these calls.
class TWSUPPORT_API UserInterface {
public:
    virtual ~UserInterface();

    virtual MessageResult ShowMessage(const std::string& text, const std::string& title,
                                      MessageIcon icon, MessageButtons buttons) = 0;
    // One line of text; "" when the user cancels.
    virtual std::string InputBox(const std::string& prompt, const std::string& title,
                                 const std::string& default_text) = 0;
    // The chosen full path, or nullopt when the user cancels.
    virtual std::optional<std::string> ShowSaveDialog(const SaveDialogRequest& request) = 0;
    // Shows the personal details dialog modally; the dialog's model decides what OK, Cancel
    // and the close control do (see frmSupportPersonalDetails).
    virtual void ShowPersonalDetails(frmSupportPersonalDetails& dialog) = 0;

    // The busy pointer over the whole application.
    virtual void SetBusy(bool busy);
    // Lets pending user-interface events of the host run.
    virtual void DoEvents();

    // The progress window of a file copy. UpdateProgress returns false when the user asks
    // to stop.
    virtual void BeginProgress(const std::string& title);
    virtual bool UpdateProgress(std::uint64_t done, std::uint64_t total);
    virtual void EndProgress();
    // The copy's two questions; true lets the copy go on.
    virtual bool ConfirmReplace(const std::string& destination) = 0;
    virtual bool ConfirmCreateFolder(const std::string& folder) = 0;
};

}  // namespace twsupport
