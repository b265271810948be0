// The redaction rules file. The input is a rules file, a NUL, and a text. Whatever the file:
// it is refused with the line that is wrong, or each of its rules is a valid name and the
// pattern of its line byte for byte after "=" and its spaces (a pattern's own trailing
// spaces kept), none begins with (?s), and all compile; scrubbing with its own rules (without
// the built-in ones) replaces within lines, so that the text keeps its line breaks.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view file = input.substr(0, nul);
    const std::string_view text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    std::vector<twsupport::text::RedactionRule> rules;
    std::string error;
    const bool ok = twsupport::text::ParseRedactionRules(file, "/home/ada", rules, error);
    if (!ok) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.rfind("line ", 0) == 0 || error == "the rules file holds no rule");
        return 0;
    }
    FUZZ_CHECK(!rules.empty());
    // Each line that is not a remark gives its rule, in order; "builtin" gives those.
    const auto builtin_count = twsupport::text::BuiltinRedactionRules("/home/ada").size();
    std::size_t next = 0;
    bool builtin = false;
    for (std::size_t pos = 0; pos <= file.size();) {
        const auto end = std::min(file.find('\n', pos), file.size());
        std::string line(file.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        if (line.substr(first, line.find_last_not_of(' ') + 1 - first) == "builtin") {
            builtin = true;
            next += builtin_count;
            continue;
        }
        const auto equals = line.find('=');
        FUZZ_CHECK(equals != std::string::npos);
        const auto pattern = line.find_first_not_of(" \t", equals + 1);
        FUZZ_CHECK(pattern != std::string::npos);
        FUZZ_CHECK(next < rules.size() && rules[next].pattern == line.substr(pattern));
        FUZZ_CHECK(rules[next].pattern.rfind("(?s)", 0) != 0);
        ++next;
    }
    FUZZ_CHECK(next == rules.size());
    std::set<std::string> names;
    for (const auto& rule : rules) {
        FUZZ_CHECK(names.insert(rule.name).second);
        for (char c : rule.name) {
            FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.');
        }
    }
    if (builtin) return 0;
    const auto redactor = twsupport::text::Redactor::Compile(rules, error);
    FUZZ_CHECK(redactor != nullptr);
    twsupport::text::RedactionCounts counts;
    std::string out;
    if (redactor->Apply(text, out, counts, twsupport::text::Redactor::Form::Bytes)) {
        FUZZ_CHECK(std::count(out.begin(), out.end(), '\n') == std::count(text.begin(), text.end(), '\n'));
    }
    return 0;
}
