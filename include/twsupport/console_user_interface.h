#pragma once

#include <cstdio>
#include <string>

#include "twsupport/user_interface.h"

namespace twsupport {

// For a console host's own output beside this interface, written as the interface writes:
// UTF-8 `text` goes to a Windows console as the characters it spells, to a pipe or file
// (and to a POSIX terminal) as the bytes. False when not all of it went out.
TWSUPPORT_API bool WriteConsoleText(std::FILE* stream, const std::string& text);
// True when `stream` is an interactive terminal (a console window on Windows).
TWSUPPORT_API bool IsConsole(std::FILE* stream);

// Prompts on the terminal. When standard input is not a terminal (or `interactive` is
// false) it never reads: prompts take their default, questions take the safe answer
// (no replacing, no folder creation), and messages are printed to standard error.
class TWSUPPORT_API ConsoleUserInterface : public UserInterface {
public:
    enum class Mode { Auto, Interactive, NonInteractive };
    explicit ConsoleUserInterface(Mode mode = Mode::Auto, std::FILE* in = stdin,
                                  std::FILE* out = stderr);

    bool Interactive() const { return interactive_; }
    // How many message boxes were shown so far.
    int MessagesShown() const { return messages_shown_; }
    // Questions answered "yes" and prompts given their default without asking (the
    // command-line host's --yes).
    void SetAssumeYes(bool yes) { assume_yes_ = yes; }

    MessageResult ShowMessage(const std::string& text, const std::string& title,
                              MessageIcon icon, MessageButtons buttons) override;
    std::string InputBox(const std::string& prompt, const std::string& title,
                         const std::string& default_text) override;
    std::optional<std::string> ShowSaveDialog(const SaveDialogRequest& request) override;
    void ShowPersonalDetails(frmSupportPersonalDetails& dialog) override;
    void BeginProgress(const std::string& title) override;
    bool UpdateProgress(std::uint64_t done, std::uint64_t total) override;
    void EndProgress() override;
    bool ConfirmReplace(const std::string& destination) override;
    bool ConfirmCreateFolder(const std::string& folder) override;

    // Reads one line; false at end of input. Public for the console dialog view.
    bool ReadLine(std::string& line);
    std::FILE* Out() const { return out_; }

private:
    bool AskYesNo(const std::string& question, bool default_answer);

    std::FILE* in_;
    std::FILE* out_;
    bool interactive_;
    bool assume_yes_ = false;
    std::string progress_title_;
    int last_percent_ = -1;
    int messages_shown_ = 0;
};

}  // namespace twsupport
