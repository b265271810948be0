#pragma once

// Shared pieces of the verbs: progress on the terminal, Ctrl-C as cancel, key arguments.

#include <twsupport/console_user_interface.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "system.h"

namespace twsupport::cli {

// printf to standard output or error as the console shows text (WriteConsoleText): every
// line the command line prints goes through here or WriteConsoleText.
void Print(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A progress bar on a terminal, plain "label: N%" lines (every 10 %) otherwise.
class ProgressOutput {
public:
    explicit ProgressOutput(std::string label);
    ~ProgressOutput();
    void Update(float percent);
    void Finish();

private:
    std::string label_;
    bool tty_;
    int last_ = -1;
    bool open_ = false;
};

// The console user interface, without its progress lines under --quiet or --json.
class CliUserInterface : public ConsoleUserInterface {
public:
    using ConsoleUserInterface::ConsoleUserInterface;
    void BeginProgress(const std::string& title) override;
    bool UpdateProgress(std::uint64_t done, std::uint64_t total) override;
    void EndProgress() override;
    // The file this run reserved for its support file is replaced without a question.
    bool ConfirmReplace(const std::string& destination) override;
    void AcceptReplacing(std::string reserved) { reserved_ = std::move(reserved); }

private:
    std::string reserved_;
};

// "HKLM\SOFTWARE\x" or "HKEY_LOCAL_MACHINE/SOFTWARE/x" into a root and a "\"-separated path.
bool ParseKeyArgument(const std::string& argument, std::int32_t& root, std::string& path);

// Outside text (a support file's fields, the downloaded configuration) made safe for the
// terminal: control characters (C0, DEL, C1) and bytes that are not well-formed UTF-8
// shown as \xNN, byte by byte; CR LF becomes a line break.
std::string ForTerminal(const std::string& text);

// What the exit status of `verb` ("transmit", "config download") means, in the words of
// its help; "transmit" gives the meaning of each transmission status.
std::string ExitMeaning(const std::string& verb, int status);


}  // namespace twsupport::cli
