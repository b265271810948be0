#pragma once

// The verbs of the command-line host. Each cmd_*.cpp registers its verb with one static
// Command object, whose Declare puts the verb's options beside its work: it declares them on
// the verb's CLI11 subcommand and returns what to run once they are parsed.

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace twsupport::cli {

using Work = std::function<int()>;

struct Command {
    const char* name;
    const char* summary;  // one line in the list of verbs
    // Declares the verb's options and arguments (and its help text) on `app`.
    std::function<Work(CLI::App& app)> declare;

    // True when the verb takes the words after "--" (see WordsAfterMarker).
    bool takes_marked_words = false;

    Command(const char* name, const char* summary, std::function<Work(CLI::App&)> declare,
            bool takes_marked_words = false);
};

// The words after the first "--" of the command line, which are never options: main takes
// them out before CLI11 parses the rest, for the verbs that take them.
const std::vector<std::string>& WordsAfterMarker();

const std::vector<const Command*>& Commands();

// Exit codes shared by the verbs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
// The contact details could not be stored (sysexits' EX_IOERR).
inline constexpr int kExitNotStored = 74;

// The verb's help: its usage lines and what it does above the options CLI11 lists, and a
// footer (the exit statuses, the keys of --json) below them.
void Describe(CLI::App& app, const std::string& usage_and_description,
              const std::string& footer = "");

// Prints "twsupport <verb>: <message>" and the help hint to standard error; returns 64.
int UsageError(const std::string& verb, const std::string& message);

// How much the verbs say: --quiet (errors only), --verbose, --json (one JSON object on
// standard output instead of the text).
struct OutputMode {
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};
OutputMode& Output();
// Adds -q/--quiet to every verb; --json and -v/--verbose where the verb has them.
void AddOutputFlags(CLI::App& app, bool json, bool verbose = false);

// Text for people on standard output: dropped with --quiet and --json.
void Say(const std::string& text);
// The verb's one JSON object, on standard output once the verb is done (see FinishJson).
void PrintJson(const nlohmann::json& object);
// An error on standard error, "twsupport <verb>: <text>", whatever the mode; the last one
// is the message of a failure under --json.
void Error(const std::string& verb, const std::string& text);

// Under --json every run ends with one object on standard output: the verb's own, with
// "failure": {"exit", "meaning", "message"} when the exit status is not 0, so a script
// never parses an empty output. `verb` is "config download" for a verb's subcommand.
int FinishJson(const std::string& verb, int exit_status);

}  // namespace twsupport::cli
