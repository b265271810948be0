// The personal details dialog on a terminal: one prompt per box, in the focus order.
#include <array>
#include <string>

#include "twsupport/console_user_interface.h"
#include "twsupport/personal_details.h"
#include "platform/console.h"

namespace twsupport {
namespace {

using C = DetailsControl;

// Runs parallel to kDetailsBoxes and kDetailsBoxMarks: ShowPersonalDetails uses one index for all
// three, so the order here must follow theirs.
constexpr std::array<C, 5> kLabels = {C::lblContactName, C::lblCompany, C::lblAddress,
                                      C::lblEmail, C::lblTelephone};
// Counted in bytes, as PrintWrapped compares string sizes, so a letter of several bytes counts
// more than once.
constexpr std::size_t kWidth = 78;

// Words gather in a line until the next one, with its joining space, would pass kWidth. After 70
// bytes a word of 7 still fits (70 + 1 + 7 = 78), while one of 8 starts a new line. A word longer
// than kWidth is not broken but gets a line of its own.
void PrintWrapped(std::FILE* out, const std::string& text) {
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(pos, end - pos);
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            platform::PrintText(out, "%s\n", line.c_str());
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        // Steps over the space; after the last word this lands past the end of the text, which
        // ends the loop.
        pos = end + 1;
    }
    if (!line.empty()) platform::PrintText(out, "%s\n", line.c_str());
}

// "Your Name:" and "Your Name" both become "Your Name", so the mark can follow.
std::string LabelText(const frmSupportPersonalDetails& dialog, C label) {
    std::string text = dialog.Text(label);
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    return text;
}

// Puts the indent before each line of the text and a newline after it. Because the loop runs while
// pos <= size, an empty text still gives one indented line, and a text that ends in a break gives
// a last empty one.
std::string Lines(const std::string& text, const std::string& indent) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(kDetailsLineBreak, pos);
        if (end == std::string::npos) end = text.size();
        out += indent + text.substr(pos, end - pos) + "\n";
        // The step of 2 relies on kDetailsLineBreak being two characters long.
        pos = end + 2;
    }
    return out;
}

}  // namespace

// Runs the dialog from Load to its end: each round asks for the boxes, then for OK, edit or
// cancel. Every way out either calls Cancel or finds the dialog already closed, and the end of
// input at any prompt counts as a cancel.
void ConsoleUserInterface::ShowPersonalDetails(frmSupportPersonalDetails& dialog) {
    dialog.Load();
    std::FILE* out = Out();
    if (!Interactive()) {
        platform::PrintText(out, "%s: standard input is not a terminal; the details were left as they are.\n",
                     kDetailsTitle);
        dialog.Cancel();
        return;
    }

    // A carriage return left at the end would make a bare Enter look like typed text and overwrite
    // the box it should keep.
    const auto read = [this](std::string& line) {
        if (!ReadLine(line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };

    platform::PrintText(out, "\n%s\n\n", kDetailsTitle);
    PrintWrapped(out, dialog.Text(C::lblDescription));
    const std::string& legend = dialog.Text(C::lblLegend);
    // The space is added only when the legend does not bring its own: " required" and "required"
    // both print as "* required".
    platform::PrintText(out, "\n%s%s%s\n", dialog.Visible(C::shpWarningLegend) ? "*" : "",
                 !legend.empty() && legend.front() == ' ' ? "" : " ", legend.c_str());
    platform::PrintText(out,
                 "Press Enter to keep what is shown in [brackets], type a new value to replace "
                 "it,\nor type - to clear it.\n");

    // Comes round again after "e" and after an OK that left the dialog open. The boxes then offer
    // what was typed before, since the values are read back from the dialog.
    while (!dialog.Closed()) {
        platform::PrintText(out, "\n");
        for (std::size_t i = 0; i < kDetailsBoxes.size(); ++i) {
            const C box = kDetailsBoxes[i];
            dialog.SetFocus(box);
            const std::string label = LabelText(dialog, kLabels[i]);
            const char* mark = dialog.Visible(kDetailsBoxMarks[i]) ? " *" : "";
            const std::string& current = dialog.Text(box);
            std::string line;
            if (box != C::txtAddress) {
                platform::PrintText(out, "%s%s: [%s] ", label.c_str(), mark, current.c_str());
                if (!read(line)) return dialog.Cancel();
                // A lone "-" is the sign for clearing, so it cannot be entered as a value; an
                // empty line leaves the box untouched.
                if (line == "-") {
                    dialog.SetText(box, "");
                } else if (!line.empty()) {
                    dialog.SetText(box, line);
                }
                continue;
            }
            // The address takes several lines; an empty line ends it.
            platform::PrintText(out, "%s%s:\n", label.c_str(), mark);
            if (current.empty()) {
                platform::PrintText(out, "  (empty; type it line by line, an empty line ends it)\n");
            } else {
                platform::PrintText(out, "%s  (Enter keeps it; or type the new address line by line, "
                                  "an empty line ends it)\n",
                             Lines(current, "  | ").c_str());
            }
            std::string address;
            // Stays true until something is entered, which tells an immediate Enter (keep the old
            // address) from an entry. A "-" on the first line turns it false with the address
            // still empty, so the SetText below clears the box; on a later line "-" is ordinary
            // text.
            bool first = true;
            for (;;) {
                platform::PrintText(out, "  > ");
                // Lines typed so far for this address are dropped here, because the box is set
                // only after the closing empty line.
                if (!read(line)) return dialog.Cancel();
                if (line.empty()) break;
                if (first && line == "-") {
                    address.clear();
                    first = false;
                    break;
                }
                if (!first) address += kDetailsLineBreak;
                address += line;
                first = false;
            }
            if (!first) dialog.SetText(box, address);
        }
        dialog.SetFocus(C::cmdOK);

        // Enter alone means OK. An answer that is not recognised repeats the question without
        // going through the boxes again.
        for (;;) {
            platform::PrintText(out, "\n%s, edit again or %s? [O/e/c] ", dialog.Text(C::cmdOK).c_str(),
                         dialog.Text(C::cmdCancel).c_str());
            std::string answer;
            if (!read(answer)) return dialog.Cancel();
            if (answer.empty() || answer == "o" || answer == "O" || answer == "ok" ||
                answer == "OK") {
                dialog.OK();  // refused: the message is shown and the boxes are asked again
                break;
            }
            // Leaves only the inner loop; the dialog is still open, so the outer one asks for the
            // boxes again.
            if (answer == "e" || answer == "E") break;
            if (answer == "c" || answer == "C") return dialog.Cancel();
        }
    }
}

// Lends the record a console for the length of one edit and passes on the result of
// ShowEditDialog.
bool EditDetailsOnConsole(CSupportUserInfo& record, bool bNeedEmail, std::FILE* in,
                          std::FILE* out) {
    ConsoleUserInterface console(ConsoleUserInterface::Mode::Auto, in, out);
    // Declared after the console, so it is destroyed first: the record has its former interface
    // back before the console goes away, even when ShowEditDialog throws. The former pointer must
    // be read before SetUserInterface replaces it.
    struct Restore {
        CSupportUserInfo& record;
        UserInterface* ui;
        ~Restore() { record.SetUserInterface(ui); }
    } restore{record, record.GetUserInterface()};
    record.SetUserInterface(&console);
    return record.ShowEditDialog(bNeedEmail);
}

}  // namespace twsupport
