#pragma once

// The key-value line grammar of the information text and the details record: the text is
// trimmed of white space, split at CR LF pairs; the key is the field before the first "="
// (spaces trimmed), the value everything after it, untrimmed. A line without "=" gives its
// trimmed text as key and the whole line as value. Keys compare without regard to case.

#include <functional>
#include <string>
#include <string_view>

namespace twsupport::text {

struct KeyValueLine {
    std::string key;
    std::string value;
};

KeyValueLine ParseKeyValueLine(const std::string& line);
void ForEachKeyValueLine(const std::string& text,
                         const std::function<void(const KeyValueLine&)>& visit);

}  // namespace twsupport::text
