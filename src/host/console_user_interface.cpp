/*
 * Carries out the user interface on two text streams, with prompts written to out_ and answers
 * read from in_ a line at a time. The constructor settles whether anyone can be asked; if not,
 * ReadLine refuses and the questions fall back on a default or on no answer. Every yes/no question
 * goes through AskYesNo, so assume_yes_ decides them all in one place. Progress keeps its own
 * state, the title and the last percent, which BeginProgress resets and EndProgress closes.
 */
#include "twsupport/console_user_interface.h"

#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "text/utf8_path.h"

namespace twsupport {
namespace {

// An empty word makes ShowMessage leave out the " - " between title and icon.
const char* IconWord(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return "Note";
        case MessageIcon::Exclamation: return "Warning";
        case MessageIcon::Critical: return "Error";
        case MessageIcon::Question: return "Question";
        case MessageIcon::None: break;
    }
    return "";
}

}  // namespace

bool WriteConsoleText(std::FILE* stream, const std::string& text) {
    return platform::WriteText(stream, text);
}

// Formats twice, first only to measure and then into a string of that size, so the text has no
// length limit. The first pass uses up args, which is why the second needs its own copy.
bool PrintConsoleText(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty result counts as written; a negative n, a formatting error, returns false.
    bool ok = n == 0;
    if (n > 0) {
        std::string text(static_cast<std::size_t>(n), '\0');
        // The extra byte is for the terminating null: five characters need a limit of 6, and the
        // null falls on the string's own terminator.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        ok = platform::WriteText(stream, text);
    }
    va_end(again);
    return ok;
}

bool IsConsole(std::FILE* stream) {
    return platform::IsTerminal(stream);
}

ConsoleUserInterface::ConsoleUserInterface(Mode mode, std::FILE* in, std::FILE* out)
    : in_(in), out_(out) {
    // Auto looks at the input alone, so prompts still appear when only the output is redirected.
    switch (mode) {
        case Mode::Interactive: interactive_ = true; break;
        case Mode::NonInteractive: interactive_ = false; break;
        case Mode::Auto: interactive_ = platform::IsTerminal(in_); break;
    }
}

// The line is emptied even when false is returned. Prompts end without a newline, so they are
// flushed first; otherwise they could stay in the buffer while the user is expected to answer.
bool ConsoleUserInterface::ReadLine(std::string& line) {
    line.clear();
    if (!interactive_ || !in_) return false;
    std::fflush(out_);
    return platform::ReadTextLine(in_, line);
}

// assume_yes_ is tested first and so wins even when nobody can be asked. Enter and the end of
// input both give the default; any answer not listed asks again.
bool ConsoleUserInterface::AskYesNo(const std::string& question, bool default_answer) {
    if (assume_yes_) return true;
    if (!interactive_) return default_answer;
    for (;;) {
        PrintConsoleText(out_, "%s [%s] ", question.c_str(), default_answer ? "Y/n" : "y/N");
        std::string line;
        if (!ReadLine(line)) return default_answer;
        if (line.empty()) return default_answer;
        if (line == "y" || line == "Y" || line == "yes") return true;
        if (line == "n" || line == "N" || line == "no") return false;
    }
}

// A plain OK message does not wait for a key. Without a terminal OKCancel comes back as OK but
// YesNo as No, through the defaults passed to AskYesNo. The YesNo question is empty because the
// message just printed already asks it.
MessageResult ConsoleUserInterface::ShowMessage(const std::string& text, const std::string& title,
                                                MessageIcon icon, MessageButtons buttons) {
    ++messages_shown_;
    const char* word = IconWord(icon);
    PrintConsoleText(out_, "%s%s%s: %s\n", title.c_str(), *word ? " - " : "", word, text.c_str());
    switch (buttons) {
        case MessageButtons::OK: return MessageResult::OK;
        case MessageButtons::OKCancel:
            return AskYesNo("Continue?", true) ? MessageResult::OK : MessageResult::Cancel;
        case MessageButtons::YesNo:
            return AskYesNo("", false) ? MessageResult::Yes : MessageResult::No;
    }
    return MessageResult::OK;
}

// An empty result is also how the end of input is reported, while Enter returns the default text.
std::string ConsoleUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                           const std::string& default_text) {
    if (!interactive_ || assume_yes_) return default_text;
    PrintConsoleText(out_, "%s\n%s\n", title.c_str(), prompt.c_str());
    if (default_text.empty()) {
        PrintConsoleText(out_, "> ");
    } else {
        PrintConsoleText(out_, "[%s] > ", default_text.c_str());
    }
    std::string line;
    if (!ReadLine(line)) return "";  // end of input cancels
    return line.empty() ? default_text : line;
}

std::optional<std::string> ConsoleUserInterface::ShowSaveDialog(const SaveDialogRequest& request) {
    if (!interactive_) return std::nullopt;
    PrintConsoleText(out_, "%s\n", request.title.c_str());
    // The starting folder counts only when it is one (it may hold a file's name).
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be examined yields false instead of
    // an exception, and the name is then taken without a folder.
    std::string folder =
        std::filesystem::is_directory(text::Utf8Path(request.initial_folder), ec) ? request.initial_folder : "";
    if (!folder.empty() && folder.back() != '/') folder += '/';
    PrintConsoleText(out_, "File name (empty to cancel)%s%s%s: ", folder.empty() ? "" : " [in ",
                 folder.c_str(), folder.empty() ? "" : "]");
    std::string line;
    if (!ReadLine(line) || line.empty()) return std::nullopt;
    // With the folder "/tmp", "a.zip" becomes "/tmp/a.zip"; an absolute name is kept as typed.
    if (!text::Utf8Path(line).is_absolute() && !folder.empty()) line = folder + line;
    return line;
}

void ConsoleUserInterface::BeginProgress(const std::string& title) {
    progress_title_ = title;
    // -1 stands for nothing reported yet, so that even 0 percent counts as a change.
    last_percent_ = -1;
}

bool ConsoleUserInterface::UpdateProgress(std::uint64_t done, std::uint64_t total) {
    // A total of zero counts as complete, which also avoids dividing by it; 512 of 2048 gives 25.
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == last_percent_) return true;
    // A terminal has its one line rewritten through "\r". Elsewhere a new line is printed for the
    // first report and then only when the tens change: 9 to 12 prints, 12 to 17 does not.
    const bool tty = platform::IsTerminal(out_);
    if (tty) {
        PrintConsoleText(out_, "\r%s: %3d%%", progress_title_.c_str(), percent);
        std::fflush(out_);
    } else if (percent / 10 != last_percent_ / 10 || last_percent_ < 0) {
        PrintConsoleText(out_, "%s: %d%%\n", progress_title_.c_str(), percent);
    }
    last_percent_ = percent;
    return true;
}

void ConsoleUserInterface::EndProgress() {
    // Moves off the line that "\r" kept rewriting, if one was begun.
    if (last_percent_ >= 0 && platform::IsTerminal(out_)) PrintConsoleText(out_, "\n");
    last_percent_ = -1;
}

// The default is no, so without a terminal an existing file is replaced only under assume_yes_.
bool ConsoleUserInterface::ConfirmReplace(const std::string& destination) {
    return AskYesNo("Replace the existing file " + destination + "?", false);
}

bool ConsoleUserInterface::ConfirmCreateFolder(const std::string& folder) {
    return AskYesNo("The folder " + folder + " does not exist. Create it?", false);
}

}  // namespace twsupport
