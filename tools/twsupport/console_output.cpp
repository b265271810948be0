/*
 * Puts the verbs' text on the console: formatted output, progress, outside text with its control
 * bytes made visible, and the meaning of exit statuses. Print measures and formats, then hands
 * over to WriteConsoleText; the progress bar goes through Print to standard error, which keeps
 * standard output free for results. The output mode lives here as one shared object, which the
 * parse fills and the silencing checks read.
 */
#include "console_output.h"

#include <twsupport/registry.h>
#include <twsupport/settings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "command.h"

namespace twsupport::cli {

void Print(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The measuring pass uses up args, so the second pass needs a copy made before it.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string text(static_cast<std::size_t>(n), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        WriteConsoleText(stream, text);
    }
    va_end(again);
}

OutputMode& Output() {
    static OutputMode mode;
    return mode;
}
ProgressOutput::ProgressOutput(std::string label)
    : label_(std::move(label)), tty_(IsConsole(stderr)) {}

// Ends the bar's line if Finish was not called, so that an error message printed next starts on a
// line of its own.
ProgressOutput::~ProgressOutput() {
    if (open_ && tty_) Print(stderr, "\n");
}

void ProgressOutput::Update(float percent) {
    int p = static_cast<int>(percent);
    if (p < 0) p = 0;
    if (p > 100) p = 100;
    // last_ starts at -1, so even a first 0 % gets through; repeats of a percentage print nothing.
    if (p == last_) return;
    if (tty_) {
        constexpr int kWidth = 40;
        const int filled = p * kWidth / 100;
        // At 25 %, filled is 10: the precision cuts the string of "=" to 10 and the empty string
        // is padded to 30 blanks, so the bar keeps its width and \r can overwrite it in place.
        Print(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                     "========================================", kWidth - filled, "", p);
        std::fflush(stderr);
        open_ = true;
    } else if (last_ < 0 || p / 10 != last_ / 10 || p == 100) {
        // Away from a terminal, 7 % then 12 % prints a line because the tens change; 12 % then 19
        // % does not.
        Print(stderr, "%s: %d%%\n", label_.c_str(), p);
    }
    last_ = p;
}

void ProgressOutput::Finish() {
    if (open_ && tty_) Print(stderr, "\n");
    open_ = false;
}

namespace {
bool Silent() {
    return Output().quiet || Output().json;
}
}  // namespace

void CliUserInterface::BeginProgress(const std::string& title) {
    if (!Silent()) ConsoleUserInterface::BeginProgress(title);
}

bool CliUserInterface::UpdateProgress(std::uint64_t done, std::uint64_t total) {
    // When silent, the base is not asked and the answer is true.
    return Silent() || ConsoleUserInterface::UpdateProgress(done, total);
}

bool CliUserInterface::ConfirmReplace(const std::string& destination) {
    // With nothing reserved, an empty destination must not match the empty reserved_, hence the
    // first test.
    return (!reserved_.empty() && destination == reserved_) || ConsoleUserInterface::ConfirmReplace(destination);
}

void CliUserInterface::EndProgress() {
    if (!Silent()) ConsoleUserInterface::EndProgress();
}

// On an unknown root name this returns false with root and path untouched. "HKLM/SOFTWARE/x/"
// gives the path "SOFTWARE\x"; "HKLM" alone gives an empty one.
bool ParseKeyArgument(const std::string& argument, std::int32_t& root, std::string& path) {
    const auto sep = argument.find_first_of("\\/");
    const auto parsed = ParseRootKeyName(argument.substr(0, sep));
    if (!parsed) return false;
    root = *parsed;
    path = sep == std::string::npos ? std::string() : argument.substr(sep + 1);
    for (auto& c : path) {
        if (c == '/') c = '\\';
    }
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i` that is safe to show (1 to 4), or 0:
// a C0 or C1 control, DEL, or bytes that are not UTF-8 (C1 controls such as U+009B act as
// escape sequences on many terminals; a malformed byte may complete one).
std::size_t ShowableSequence(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return (lead >= 0x20 && lead != 0x7F) ? 1 : 0;
    const std::size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                           : 0;
    if (len == 0 || text.size() - i < len) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    std::uint32_t cp = lead & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (a value that fits in fewer bytes), values past Unicode's end and
    // UTF-16 surrogates.
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // C2 9B is well formed but decodes to U+009B, a C1 control; ForTerminal then writes it as
    // \xC2\x9B.
    return cp <= 0x9F ? 0 : len;
}

}  // namespace

std::string ForTerminal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only a CR right before LF is dropped; a lone one falls through to \x0D, since it would
        // send the cursor back over text already shown.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (const std::size_t len = ShowableSequence(text, i); len > 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        // One byte at a time: the rest of a C1 control is a stray continuation byte then.
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
        ++i;
    }
    return out;
}

std::string ExitMeaning(const std::string& verb, int status) {
    struct Meaning {
        const char* verbs;  // "|"-separated names, "" for every verb
        int status;
        const char* text;
    };
    // The first row that fits wins. A status can mean different things for different verbs, as 8
    // does, so a new row needs its verbs named as main passes them, subcommand included: "config
    // download".
    static constexpr Meaning kMeanings[] = {
        {"", 64, "usage error"},
        {"", 74, "the contact details could not be stored"},
        {"", 130, "interrupted"},
        {"transmit|outbox|can-upload", 1, "no internet"},
        {"transmit|outbox", 2, "cannot connect to the support server"},
        {"transmit|outbox", 3, "cannot write the remote file"},
        {"transmit|outbox", 4, "cannot read the support file"},
        {"transmit|outbox", 5, "cancelled"},
        {"transmit|outbox|can-upload", 6, "no support configuration"},
        {"transmit|outbox", 7, "no customer ID"},
        {"transmit", 8, "the support file is missing"},
        {"outbox", 8, "no such item in the outbox"},
        {"transmit|outbox", 9, "no e-mail address"},
        {"transmit|outbox", 10, "the support file is too large"},
        {"transmit|outbox", 11, "no upload location for the product"},
        {"transmit|outbox", 12, "sent, but the notification e-mail failed"},
        {"transmit|outbox|can-upload", 13, "the e-mail address is blocked"},
        {"transmit|outbox|can-upload", 14, "the customer ID is blocked"},
        {"transmit", 65, "not a support file"},
        {"config show|config where", 1, "nothing is cached"},
        {"config get", 1, "nothing is cached, or the key is not there"},
        {"config download", 1, "no internet"},
        {"config download", 2, "the configuration could not be had (not found, or out of reach)"},
        {"details", 1, "--edit cancelled or without a terminal"},
        {"generate", 1, "no or insufficient contact details, or an invalid e-mail address"},
        {"generate", 2, "no temporary folder"},
        {"generate", 3, "cancelled or failed"},
        {"generate", 4, "the support file could not be kept"},
        {"generate", 5, "nothing that was asked for could be added"},
        {"save", 1, "not saved"},
        {"verify|show", 1, "not a support file, or no such file"},
        {"verify", 2, "a member is damaged"},
        {"verify", 3, "the SHA-256 differs from the one given"},
        {"registry", 1, "the key or value is not there, or the store could not be used"},
    };
    const auto names = [](const std::string& list, const std::string& name) {
        for (std::size_t from = 0;;) {
            // compare takes in the length, so only whole names match: "config" does not match
            // "config show".
            const std::size_t bar = list.find('|', from);
            if (list.compare(from, bar == std::string::npos ? std::string::npos : bar - from,
                             name) == 0) {
                return true;
            }
            if (bar == std::string::npos) return false;
            from = bar + 1;
        }
    };
    for (const auto& m : kMeanings) {
        if (m.status == status && (*m.verbs == '\0' || names(m.verbs, verb))) return m.text;
    }
    return "failed";
}

}  // namespace twsupport::cli
