/*
 * Gathers what is shown of a support file. ReadShownFile verifies the file and lists its zip
 * members in either case, but has ReadInfoText parse the information text only when verification
 * succeeded, so a file that fails may still show members.
 */
#include "shown_file.h"

namespace twsupport::cli {

InfoFields ReadInfoText(const std::string& text) {
    InfoFields f;
    f.details.SetFromFullInformation(text);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    std::size_t i = 0;
    bool in_subject = false;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("[Support ID]=", 0) == 0) {
            f.support_id = line.substr(13);
            in_subject = false;
        } else if (line.rfind("[Subject]=", 0) == 0) {
            f.subject = line.substr(10);
            in_subject = true;
        } else if (in_subject) {
            f.subject += "\n" + line;  // a line break inside the subject of an older file
        }
    }
    // i is at the empty line that ends the keys, or at lines.size() without one, which leaves the
    // body empty. Trailing empty lines are dropped: for "[Subject]=a", "", "hi", "", "", last
    // falls from 5 to 3 and the body is "hi".
    std::size_t last = lines.size();
    while (last > i + 1 && lines[last - 1].empty()) --last;
    for (std::size_t j = i + 1; j < last; ++j) {
        if (j > i + 1) f.body += "\n";
        f.body += lines[j];
    }
    return f;
}

ShownFile ReadShownFile(SupportFileGenerator& generator, const std::string& path) {
    ShownFile shown;
    shown.support_file = generator.VerifySupportFile(path);
    shown.members = ListZipMembers(path);
    if (!shown.support_file) return shown;
    if (const auto text = SupportFileInformationText(path)) shown.fields = ReadInfoText(*text);
    return shown;
}

}  // namespace twsupport::cli
