/*
 * Turns a save request with a NUL-separated filter string into a SaveDialogRequest, lets the user
 * interface ask, and tidies the answer into a path. The filter string is split once to build the
 * description and pattern pairs and again to choose the preselected pair. A cancelled or blank
 * answer gives an empty path and clears the file title.
 */
#include "platform/files/files.h"

#include <vector>

#include "text/text_functions.h"
#include "twsupport/user_interface.h"

namespace twsupport::platform {
namespace {

// A NUL at the very end adds no text, but two in a row give an empty one: "a\0b\0" yields two
// texts, "a\0\0" yields "a" and "".
std::vector<std::string> FilterTexts(const std::string& filter) {
    std::vector<std::string> texts;
    std::size_t pos = 0;
    while (pos < filter.size()) {
        const auto nul = filter.find('\0', pos);
        if (nul == std::string::npos) {
            texts.push_back(filter.substr(pos));
            break;
        }
        texts.push_back(filter.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return texts;
}

}  // namespace

int PreselectedFilterPair(const std::string& Filter, const std::string& DefaultExtension) {
    const auto texts = FilterTexts(Filter);
    const std::string needle = "." + DefaultExtension;
    std::size_t end = 0;
    int k = static_cast<int>(texts.size()) + 1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        end += texts[i].size() + 1;
        if (Filter.substr(0, end).find(needle) != std::string::npos) {
            k = static_cast<int>(i) + 1;
            break;
        }
    }
    // k counts texts from 1, two to a pair. With "Text\0*.txt\0Logs\0*.log" and "log" the match is
    // text 4, so (4 + 1) / 2 = 2. Without a match k is 5, giving 3, one past the last pair.
    return (k + 1) / 2;
}

std::string ShowSaveDialog(UserInterface& ui, std::string& FileTitle,
                           const std::string& InitialFolder, const std::string& Filter,
                           std::int32_t Flags, const std::string& InitialFileName,
                           const std::string& DefaultExtension, const std::string& Title) {
    SaveDialogRequest request;
    request.title = Title;
    const auto texts = FilterTexts(Filter);
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        request.filters.emplace_back(texts[i], texts[i + 1]);
    }
    request.selected_filter = PreselectedFilterPair(Filter, DefaultExtension);
    request.initial_folder = InitialFolder;
    request.initial_file_name = InitialFileName;
    if (!request.initial_file_name.empty() && request.initial_file_name.back() == '\0') {
        request.initial_file_name.pop_back();
    }
    request.default_extension = DefaultExtension;
    request.flags = Flags;

    const auto chosen = ui.ShowSaveDialog(request);
    std::string path = chosen ? text::TrimSpaces(CutAtNul(*chosen)) : std::string();
    if (path.empty()) {
        FileTitle.clear();
        return "";
    }
    const std::string name = GetFileName(path);
    // Any dot in the name counts as an extension: with "txt", "report" becomes "report.txt" but
    // "report.v2" stays.
    if (!DefaultExtension.empty() && !name.empty() && name.find('.') == std::string::npos) {
        path += "." + DefaultExtension;
    }
    FileTitle = GetFileName(path);
    return path;
}

}  // namespace twsupport::platform
