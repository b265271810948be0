#pragma once

// The configuration text's own rules: the setting lookup, line-end normalisation, the block
// lists and their pattern language.

#include <string>
#include <vector>

namespace twsupport::configuration {

// The value of the first line of `Text` that begins with `SettingName` and `KeySeparator`
// (names compare without regard to case); "" when there is none. A value that opens with a
// double quote runs to the next double quote (line ends included), otherwise to the end of
// its line; spaces at both ends are removed. `DecodeValue` undoes the escape codes.
std::string FindSetting(const std::string& Text, const std::string& SettingName,
                        const std::string& KeySeparator, bool DecodeValue,
                        const std::string& LineSeparator);

// Every CR LF, lone CR and lone LF becomes one CR LF.
std::string NormaliseLineEnds(const std::string& text);

// The entries of a block list: the value cut at every single space (two spaces in a row
// make an empty entry). An empty value has no entries.
std::vector<std::string> SplitBlockList(const std::string& list);

enum class PatternResult { Match, NoMatch, Malformed };

// Matches the whole of `text` against a pattern: "*" any run, "?" one character, "#" one
// digit, "[list]" one character of the list ("a-z" a range), "[!list]" one character not in
// it, anything else itself. Characters are UTF-8 code points; case matters (callers lower
// both). A "[" without "]" or a falling range is Malformed.
PatternResult MatchLikePattern(const std::string& text, const std::string& pattern);

}  // namespace twsupport::configuration
