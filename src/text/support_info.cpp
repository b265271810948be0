/*
 * Builds the text of a support request from the caller's fields: the optional ones are flattened
 * to one line and labelled, the body follows as a block of its own, and the file content ends with
 * one more line break.
 */
#include "text/support_info.h"

#include "text/text_functions.h"

namespace twsupport::text {

std::string BracketSupportId(const std::string& support_id) {
    const std::string trimmed = TrimSpaces(support_id);
    if (!trimmed.empty() && trimmed.front() == '[') return trimmed;
    return "[" + trimmed + "]";
}

std::string OnOneLine(std::string value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return value;
}

std::string ComposeSupportInfoText(const std::string& full_information,
                                   const std::string& support_id, const std::string& subject,
                                   const std::string& body) {
    std::string out = full_information;
    if (!support_id.empty()) {
        // Flattening comes first, so trimming also removes the spaces left by a trailing line
        // break: "42\r\n" gives "[42]".
        out += "[Support ID]=" + BracketSupportId(OnOneLine(support_id)) + "\r\n";
    }
    if (!subject.empty()) out += "[Subject]=" + OnOneLine(subject) + "\r\n";
    if (!body.empty()) out += "\r\n" + body + "\r\n\r\n";
    return out;
}

std::string SupportInfoFileContent(const std::string& composed) { return composed + "\r\n"; }

}  // namespace twsupport::text
