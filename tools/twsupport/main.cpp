/*
 * Runs one verb per process. The Command objects put themselves on a list as they are constructed;
 * main declares them all on one CLI11 app, sets aside the words after "--", parses the rest and
 * runs the work of the verb chosen. Errors of a run leave their text in a shared last error, and
 * JSON objects gather in a shared pending one. FinishJson joins the two, so it has to run after
 * the error is recorded, as the last step before main returns.
 */
#include <twsupport/twsupport.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "command.h"
#include "completion.h"
#include "console_output.h"

namespace twsupport::cli {

// A function-local static, since static objects in different source files are built in an
// unspecified order and the list must exist for the first Command.
std::vector<const Command*>& MutableCommands() {
    static std::vector<const Command*> commands;
    return commands;
}

const std::vector<const Command*>& Commands() {
    return MutableCommands();
}

Command::Command(const char* n, const char* s, std::function<Work(CLI::App&)> d, bool marked)
    : name(n), summary(s), declare(std::move(d)), takes_marked_words(marked) {
    // The list keeps the address, so a Command must live as long as main uses the list and must
    // not be a temporary.
    MutableCommands().push_back(this);
}

std::vector<std::string>& MutableWordsAfterMarker() {
    static std::vector<std::string> words;
    return words;
}

const std::vector<std::string>& WordsAfterMarker() {
    return MutableWordsAfterMarker();
}

namespace {

std::optional<nlohmann::json>& PendingJson() {
    static std::optional<nlohmann::json> object;
    return object;
}

std::string& LastError() {
    static std::string text;
    return text;
}

}  // namespace

int UsageError(const std::string& verb, const std::string& message) {
    LastError() = message;
    Print(stderr, "twsupport %s: %s\nTry 'twsupport %s --help'.\n", verb.c_str(),
                 message.c_str(), verb.c_str());
    return kExitUsage;
}

// CLI11 keeps references to these fields and writes them during the parse; a flag that is not
// declared here leaves its field as it was.
void AddOutputFlags(CLI::App& app, bool json, bool verbose) {
    app.add_flag("-q,--quiet", Output().quiet, "print errors only");
    if (verbose) {
        app.add_flag("-v,--verbose", Output().verbose, "say more: each file as it is packed");
    }
    if (json) {
        app.add_flag("--json", Output().json,
                     "print one JSON object on standard output (keys below)");
    }
}

void Say(const std::string& text) {
    if (Output().quiet || Output().json) return;
    WriteConsoleText(stdout, text);
}

void PrintJson(const nlohmann::json& object) {
    auto& pending = PendingJson();
    if (pending) {
        // A second object is merged by top-level key and the later value wins: {"a":1} then
        // {"a":2,"b":3} leaves {"a":2,"b":3}.
        pending->update(object);
    } else {
        pending = object;
    }
}

int FinishJson(const std::string& verb, int exit_status) {
    if (!Output().json) return exit_status;
    nlohmann::json object = PendingJson().value_or(nlohmann::json::object());
    PendingJson().reset();
    if (exit_status != kExitOk) {
        const std::string meaning = ExitMeaning(verb, exit_status);
        object["failure"] = {{"exit", exit_status},
                             {"meaning", meaning},
                             {"message", LastError().empty() ? meaning : LastError()}};
    }
    // Outside text may hold anything: invalid UTF-8 is replaced, never a reason to fail.
    Print(stdout, "%s\n",
                object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    return exit_status;
}

void Error(const std::string& verb, const std::string& text) {
    LastError() = text;
    Print(stderr, "twsupport %s: %s\n", verb.c_str(), text.c_str());
}

namespace {

// The usage lines and description come first, as the verb wrote them; CLI11 lists the
// arguments and options below, then the footer.
class HelpFormatter : public CLI::Formatter {
public:
    // A verb's usage is already part of its description (see Describe), so CLI11's own line would
    // repeat it; only the top app keeps that line.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() == nullptr) return CLI::Formatter::make_usage(app, name);
        return "";
    }
};

// --json among the words before "--".
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

// CLI11's words, but for a verb whose subcommand is missing or unknown: its subcommands.
std::string UsageText(const CLI::App& verb, const CLI::ParseError& e, int argc, char** argv) {
    const auto parts = verb.get_subcommands([](const CLI::App*) { return true; });
    // The overload with a filter lists the declared subcommands, the plain one those parsed.
    // CLI11's words stand when the verb has no subcommands or one was already recognized.
    if (parts.empty() || !verb.get_subcommands().empty()) return e.what();
    std::string names;
    for (const CLI::App* part : parts) names += (names.empty() ? "" : ", ") + part->get_name();
    if (argc > 2 && argv[2][0] != '-') {
        return std::string("unknown subcommand '") + argv[2] + "': give one of " + names;
    }
    return "give one of " + names;
}

std::string VerbList() {
    std::string out =
        "Usage: twsupport <verb> [options]\n"
        "  or:  twsupport help [VERB] | --help | --version\n\n"
        "Makes, keeps and sends support files for Tarnwell's technical support.\n\n"
        "Verbs:\n";
    // A copy is sorted, since the order of registration across source files is unspecified.
    auto commands = Commands();
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const auto* c : commands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-12s %s\n", c->name, c->summary);
        out += line;
    }
    out +=
        "\nEvery verb takes --json: one JSON object on standard output, which holds\n"
        "\"failure\": {\"exit\", \"meaning\", \"message\"} when the exit status is not 0 (the\n"
        "message is also on standard error).\n"
        "\n'twsupport help VERB' or 'twsupport VERB --help' describes a verb. Settings come\n"
        "from " + SettingsPlaces() + " and TWSUPPORT_*\n"
        "environment variables.\n"
        "\nSettings (key=value in the files; TWSUPPORT_ and the key in upper case):\n";
    for (const auto& key : twsupport::Settings::Keys()) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-19s %s\n", key.name, key.meaning);
        out += line;
    }
    return out;
}

}  // namespace

void Describe(CLI::App& app, const std::string& usage_and_description, const std::string& footer) {
    app.description(usage_and_description);
    if (!footer.empty()) app.footer(footer);
}

}  // namespace twsupport::cli

int main(int argc, char** argv) {
    using namespace twsupport::cli;
    using twsupport::WriteConsoleText;
    PrepareProcess();
    CLI::App app("twsupport", "twsupport");
    // Set before any subcommand is added: CLI11 subcommands inherit the formatter and the help
    // flag at the moment they are created.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("-V,--version", std::string("twsupport ") + twsupport::Version());
    app.require_subcommand(0, 1);

    std::map<const CLI::App*, Work> works;
    std::map<const CLI::App*, const Command*> verbs;
    for (const auto* c : Commands()) {
        CLI::App* sub = app.add_subcommand(c->name, c->summary);
        // Each verb is declared on every run, whichever is asked for, since completion and help
        // read the same tables; only the returned work is put off.
        works[sub] = c->declare(*sub);
        verbs[sub] = c;
    }
    // "twsupport help VERB" is "twsupport VERB --help".
    std::string help_verb;
    CLI::App* help = app.add_subcommand("help", "describe a verb");
    help->add_option("VERB", help_verb, "the verb");
    Describe(*help, "Usage: twsupport help [VERB]\n\nDescribes VERB, or lists the verbs.");

    // Completion needs the declared tables but must come before the parse, as its words are
    // unfinished; Complete deals with "--" itself.
    if (argc >= 2 && std::strcmp(argv[1], kCompleteWord) == 0) {
        return Complete(app, std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc < 2) {
        WriteConsoleText(stderr, VerbList());
        return kExitUsage;
    }
    // "help" is not in Commands(), so it is let through by name; words that begin with "-" are
    // left to CLI11.
    if (argv[1][0] != '-' && std::string(argv[1]) != "help" &&
        std::none_of(Commands().begin(), Commands().end(),
                     [&](const Command* c) { return std::strcmp(c->name, argv[1]) == 0; })) {
        Output().json = AsksForJson(argc, argv);
        LastError() = std::string("unknown verb '") + argv[1] + "'";
        Print(stderr, "twsupport: unknown verb '%s'. Try 'twsupport --help'.\n", argv[1]);
        return FinishJson("", kExitUsage);
    }
    // CLI11 honours "--" only while positionals are missing; the verbs that take words
    // after it get them whole.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto marker = std::find(args.begin(), args.end(), "--"); marker != args.end()) {
        // Copied before the erase, which invalidates marker. {save, x, --, a, --, b} leaves {save,
        // x} to parse and {a, --, b} set aside.
        MutableWordsAfterMarker().assign(marker + 1, args.end());
        args.erase(marker, args.end());
    }
    // CLI11's parse of a vector takes the words from its back, so they go in reversed.
    std::reverse(args.begin(), args.end());
    try {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must come
        // before its own.
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        const auto chosen = app.get_subcommands();
        WriteConsoleText(stdout, chosen.empty() ? VerbList() : app.help());
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        Print(stdout, "twsupport %s\n", twsupport::Version());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // The flags may not all have been read: --json among the words still asks for JSON.
        Output().json = AsksForJson(argc, argv);
        const auto chosen = app.get_subcommands();
        if (chosen.empty()) {
            LastError() = e.what();
            Print(stderr, "twsupport: %s\nTry 'twsupport --help'.\n", e.what());
            // The empty verb matches only the rows of ExitMeaning that hold for every verb, here
            // "usage error".
            return FinishJson("", kExitUsage);
        }
        // UsageError runs as an argument, so the message is recorded before FinishJson reads it.
        return FinishJson(chosen.front()->get_name(),
                          UsageError(chosen.front()->get_name(), UsageText(*chosen.front(), e, argc, argv)));
    }

    const auto chosen = app.get_subcommands();
    // "twsupport --" ends here: nothing is left to parse once the marker is taken out.
    if (chosen.empty()) {
        WriteConsoleText(stderr, VerbList());
        return kExitUsage;
    }
    if (chosen.front() == help) {
        if (help_verb.empty()) {
            WriteConsoleText(stdout, VerbList());
            return kExitOk;
        }
        for (const auto& [sub, command] : verbs) {
            if (help_verb == command->name) {
                WriteConsoleText(stdout, sub->help(std::string("twsupport")));
                return kExitOk;
            }
        }
        Print(stderr, "twsupport: unknown verb '%s'. Try 'twsupport --help'.\n",
                     help_verb.c_str());
        return kExitUsage;
    }
    const CLI::App* sub = chosen.front();
    // help has returned by now, so sub is one of the registered verbs and at() finds it.
    if (!WordsAfterMarker().empty() && !verbs.at(sub)->takes_marked_words) {
        return FinishJson(sub->get_name(),
                          UsageError(sub->get_name(),
                                     "unexpected argument '" + WordsAfterMarker().front() + "'"));
    }
    std::string verb = sub->get_name();
    for (const CLI::App* part : sub->get_subcommands()) verb += " " + part->get_name();
    try {
        const int status = works.at(sub)();
        // An interrupt outranks whatever status the work returned.
        return FinishJson(verb, Interrupted() ? kExitInterrupted : status);
    } catch (const twsupport::SupportFileException& e) {
        // Recorded by hand because the printed line also carries the number and source; the JSON
        // message is the description alone. The exit status is 1 whatever the exception's number.
        LastError() = e.Description();
        Print(stderr, "twsupport %s: %s (%d, %s)\n", sub->get_name().c_str(),
                     e.Description().c_str(), e.Number(), e.Source().c_str());
        return FinishJson(verb, 1);
    }
}
