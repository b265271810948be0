#pragma once

// What bash completes, from the same CLI11 tables that parse the command line.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace twsupport::cli {

// The hidden first word that asks for completions instead of running a verb.
inline constexpr const char* kCompleteWord = "__complete";

// Prints the words that may stand where the last of `words` stands (the words after
// "twsupport", the last one the word being completed, perhaps ""), one a line: the
// subcommands, or the options of the verb (or subcommand) that the words name so far when
// the word begins with "-", or the outbox's ids after "outbox send|drop". Returns 0.
int Complete(CLI::App& app, const std::vector<std::string>& words);

}  // namespace twsupport::cli
