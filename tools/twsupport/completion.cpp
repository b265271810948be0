/*
 * Works out what may stand in the place of the last word by walking the finished words through the
 * CLI11 tree, much as a parse would, but without running a verb. The walk keeps the subcommand
 * reached, the positionals seen and whether "--" has passed; these and the last word choose one
 * kind of candidate. The outbox's ids are not in the tables, so a generator is started to fetch
 * them.
 */
#include "completion.h"

#include <twsupport/twsupport.h>

#include <algorithm>
#include <cstdio>

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {
namespace {

std::vector<const CLI::App*> NamedSubcommands(const CLI::App& app) {
    // Option groups are subcommands without a name.
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

const CLI::App* Subcommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : NamedSubcommands(app)) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// True when `word` is an option of `app` whose value is the next word.
bool TakesNextWord(const CLI::App& app, const std::string& word) {
    // "--name=x" carries its value with it, so the word after it is an ordinary one.
    if (word.find('=') != std::string::npos) return false;
    std::string name = word;
    // A cluster of short flags ("-yq") ends with the one that may take a value.
    if (word.size() > 2 && word[1] != '-') name = std::string("-") + word.back();
    const CLI::Option* option = app.get_option_no_throw(name);
    // CLI11 gives a plain flag a size of 0, so "--json" leaves the next word alone; an unknown
    // option does too.
    return option != nullptr && option->get_type_size_max() > 0;
}

std::vector<std::string> OutboxIds(const std::vector<std::string>& given) {
    CliUserInterface ui;
    SimpleEventLoop loop;
    // ui and loop are declared first so that they are destroyed after the generator, which is
    // handed their addresses.
    SupportFileGenerator generator({&ui, &loop});
    generator.InitNew();
    std::vector<std::string> ids;
    for (const auto& item : generator.OutboxItems()) {
        if (std::find(given.begin(), given.end(), item.Id) == given.end()) ids.push_back(item.Id);
    }
    return ids;
}

}  // namespace

int Complete(CLI::App& app, const std::vector<std::string>& words) {
    const std::string current = words.empty() ? "" : words.back();
    const CLI::App* at = &app;
    std::vector<std::string> positionals;
    bool marked = false;
    // The last word is still being typed and stays out of the walk; i + 1 keeps the test right for
    // an empty list, where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (!marked && word == "--") {
            marked = true;
        } else if (!marked && word.size() > 1 && word[0] == '-') {
            if (TakesNextWord(*at, word)) ++i;
        } else if (const CLI::App* sub = positionals.empty() ? Subcommand(*at, word) : nullptr) {
            at = sub;
        } else {
            positionals.push_back(word);
        }
    }

    std::vector<std::string> out;
    if (!marked && current.starts_with("-")) {
        for (const CLI::Option* option : at->get_options()) {
            if (!option->nonpositional()) continue;
            for (const auto& s : option->get_snames()) out.push_back("-" + s);
            for (const auto& l : option->get_lnames()) out.push_back("--" + l);
        }
    } else if (at->get_name() == "help" && positionals.empty()) {
        for (const CLI::App* sub : NamedSubcommands(app)) {
            if (sub != at) out.push_back(sub->get_name());
        }
    } else if (positionals.empty() && !NamedSubcommands(*at).empty()) {
        for (const CLI::App* sub : NamedSubcommands(*at)) out.push_back(sub->get_name());
    } else if (at->get_name() == "outbox" && !positionals.empty() &&
               (positionals.front() == "send" || positionals.front() == "drop")) {
        // For "outbox send a1" and a new word the positionals are {send, a1}, so a1 is passed as
        // given and not offered again.
        out = OutboxIds({positionals.begin() + 1, positionals.end()});
    }
    std::sort(out.begin(), out.end());
    for (const auto& word : out) Print(stdout, "%s\n", word.c_str());
    return kExitOk;
}

}  // namespace twsupport::cli
