/*
 * Cuts a text into lines and passes each one, parsed into key and value, to a callback in text
 * order.
 */
#include "text/line_grammar.h"

#include "text/text_functions.h"

namespace twsupport::text {

KeyValueLine ParseKeyValueLine(const std::string& line) {
    std::int32_t start = 1;
    std::int32_t separator = 0;
    KeyValueLine kv;
    kv.key = GetToken(line, start, "=", separator, true, true);
    const auto eq = line.find('=');
    // Later "=" signs stay in the value: "a=b=c" gives "b=c".
    kv.value = eq == std::string::npos ? line : line.substr(eq + 1);
    return kv;
}

void ForEachKeyValueLine(const std::string& text,
                         const std::function<void(const KeyValueLine&)>& visit) {
    const std::string trimmed = TrimWhiteSpace(text, true, true);
    std::size_t pos = 0;
    for (;;) {
        const auto end = trimmed.find("\r\n", pos);
        const std::string line =
            trimmed.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Blank lines are visited too, and an empty text still gives one visit, with an empty
        // value.
        visit(ParseKeyValueLine(line));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
}

}  // namespace twsupport::text
