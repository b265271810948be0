#pragma once

// The verbs of the command-line host. Each cmd_*.cpp registers its verb with one
// static Command object; main() finds it by name.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace twsupport::cli {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;
    const char* usage;  // the verb's --help text
    std::function<int(const Args&)> run;

    Command(const char* name, const char* summary, const char* usage,
            std::function<int(const Args&)> run);
};

const std::vector<const Command*>& Commands();

// Exit codes shared by the verbs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
// The contact details could not be stored (sysexits' EX_IOERR).
inline constexpr int kExitNotStored = 74;

// Prints "twsupport <verb>: <message>" and the usage hint to standard error; returns 64.
int UsageError(const Command& command, const std::string& message);
// True when args hold -h or --help; prints the usage.
bool WantsHelp(const Command& command, const Args& args);

// A small option reader: "--name value", "--name=value" and flags.
class Options {
public:
    Options(const Args& args, std::vector<std::string> flags_with_values,
            std::vector<std::string> plain_flags);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool Has(const std::string& name) const;
    std::string Value(const std::string& name, const std::string& def = "") const;
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
    std::string error_;
};

}  // namespace twsupport::cli
