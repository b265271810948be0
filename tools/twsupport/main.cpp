#include <twsupport/twsupport.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "command.h"

namespace twsupport::cli {

std::vector<const Command*>& MutableCommands() {
    static std::vector<const Command*> commands;
    return commands;
}

const std::vector<const Command*>& Commands() { return MutableCommands(); }

Command::Command(const char* n, const char* s, const char* u, std::function<int(const Args&)> r)
    : name(n), summary(s), usage(u), run(std::move(r)) {
    MutableCommands().push_back(this);
}

int UsageError(const Command& command, const std::string& message) {
    std::fprintf(stderr, "twsupport %s: %s\nTry 'twsupport %s --help'.\n", command.name,
                 message.c_str(), command.name);
    return kExitUsage;
}

bool WantsHelp(const Command& command, const Args& args) {
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::printf("%s", command.usage);
            return true;
        }
        if (a == "--") break;
    }
    return false;
}

Options::Options(const Args& args, std::vector<std::string> with_values,
                 std::vector<std::string> flags) {
    const auto contains = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_positional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            only_positional = true;
            continue;
        }
        std::string name = a.substr(2);
        std::string value;
        bool has_value = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        if (contains(with_values, name)) {
            if (!has_value) {
                if (i + 1 >= args.size()) {
                    error_ = "--" + name + " needs a value";
                    return;
                }
                value = args[++i];
            }
            values_.emplace_back(name, value);
        } else if (contains(flags, name) && !has_value) {
            values_.emplace_back(name, "");
        } else {
            error_ = "unknown option --" + name;
            return;
        }
    }
}

bool Options::Has(const std::string& name) const {
    return std::any_of(values_.begin(), values_.end(),
                       [&](const auto& kv) { return kv.first == name; });
}

std::string Options::Value(const std::string& name, const std::string& def) const {
    std::string out = def;
    for (const auto& kv : values_) {
        if (kv.first == name) out = kv.second;
    }
    return out;
}

std::vector<std::string> Options::Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& kv : values_) {
        if (kv.first == name) out.push_back(kv.second);
    }
    return out;
}

}  // namespace twsupport::cli

namespace {

void PrintHelp() {
    std::printf(
        "Usage: twsupport <verb> [options]\n"
        "       twsupport --help | --version\n\n"
        "Makes, keeps and sends support files for Tarnwell's technical support.\n\n"
        "Verbs:\n");
    auto commands = twsupport::cli::Commands();
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const auto* c : commands) std::printf("  %-12s %s\n", c->name, c->summary);
    std::printf(
        "\n'twsupport <verb> --help' describes a verb. Settings come from /etc/twsupport.conf,\n"
        "$XDG_CONFIG_HOME/Tarnwell/twsupport.conf and TWSUPPORT_* environment variables.\n"
        "\nSettings (key=value in the files; TWSUPPORT_ and the key in upper case):\n");
    for (const auto& key : twsupport::Settings::Keys()) {
        std::printf("  %-17s %s\n", key.name, key.meaning);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write then fails with EFBIG, which the library reports and
    // cleans up after, instead of the process dying without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        PrintHelp();
        return twsupport::cli::kExitUsage;
    }
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        PrintHelp();
        return 0;
    }
    if (verb == "--version") {
        std::printf("twsupport %s\n", twsupport::Version());
        return 0;
    }
    for (const auto* c : twsupport::cli::Commands()) {
        if (verb == c->name) {
            twsupport::cli::Args args(argv + 2, argv + argc);
            if (twsupport::cli::WantsHelp(*c, args)) return 0;
            try {
                return c->run(args);
            } catch (const twsupport::SupportFileException& e) {
                std::fprintf(stderr, "twsupport %s: %s (%d, %s)\n", c->name,
                             e.Description().c_str(), e.Number(), e.Source().c_str());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "twsupport: unknown verb '%s'. Try 'twsupport --help'.\n", verb.c_str());
    return twsupport::cli::kExitUsage;
}
