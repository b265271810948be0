#pragma once

// The personal details dialog without a toolkit: its controls, texts, geometry and rules.
// A view (the console, twsupport-qt, a host's own) shows the model, passes the user's
// actions to it and closes when Closed() says so. Everything runs on the host's
// user-interface thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "twsupport/export.h"
#include "twsupport/support_user_info.h"

namespace twsupport {

class UserInterface;
enum class MessageIcon;

// Texts by number. A text that ends with "_" goes on with the text of the next number.
class TWSUPPORT_API StringTable {
public:
    StringTable() = default;
    explicit StringTable(std::map<std::int32_t, std::string> texts) : texts_(std::move(texts)) {}

    // The component's own table: the dialog's texts 101 to 292.
    static const StringTable& Component();

    // One entry as stored; nullopt when there is none.
    std::optional<std::string> Find(std::int32_t number) const;
    void Set(std::int32_t number, std::string text) { texts_[number] = std::move(text); }
    void Remove(std::int32_t number) { texts_.erase(number); }
    bool Empty() const { return texts_.empty(); }

    // The text of `number` with its continuations: entries are joined, the "_" at the end
    // of each dropped, up to and including the first that does not end with "_". nullopt
    // when the text or one of its continuations cannot be loaded.
    std::optional<std::string> LoadText(std::int32_t number) const;

private:
    std::map<std::int32_t, std::string> texts_;
};

// The table that new dialogs load their texts from: the component's own until a host
// supplies another, such as a translation. An entry the table lacks leaves the control
// with its built-in text.
TWSUPPORT_API StringTable CurrentStringTable();
TWSUPPORT_API void SetCurrentStringTable(StringTable table);

// The dialog's controls, in the order of the control table.
enum class DetailsControl : std::uint8_t {
    lblDescription,
    cmdOK,
    cmdCancel,
    lblContactName,
    txtContactName,
    shpWarningName,
    lblCompany,
    txtCompany,
    shpWarningCompany,
    lblAddress,
    txtAddress,
    shpWarningAddress,
    lblEmail,
    txtEmail,
    shpWarningEmail,
    lblTelephone,
    txtTelephone,
    shpWarningTelephone,
    shpWarningLegend,
    lblLegend,
};
inline constexpr std::size_t kDetailsControlCount = 20;

enum class ControlKind : std::uint8_t {
    Label,          // wraps its text over several lines
    Button,
    TextBox,        // one line, no length limit
    MultiLineTextBox,  // several lines, a vertical scroll bar
    Mark,           // a filled circle of kMarkRed
};

// One row of the control table. Positions and sizes are in twips (1/1440 inch) within the
// client area.
struct DetailsControlLayout {
    DetailsControl control;
    const char* name;
    ControlKind kind;
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
    std::int32_t text_number;   // 0 when the text does not come from the string table
    const char* built_in_text;  // shown when the table's text cannot be loaded
};

TWSUPPORT_API const std::array<DetailsControlLayout, kDetailsControlCount>& PersonalDetailsLayout();
TWSUPPORT_API const DetailsControlLayout& LayoutOf(DetailsControl control);

inline constexpr const char* kDetailsTitle = "Personal Details";
inline constexpr std::int32_t kDetailsClientWidth = 4350;   // twips
inline constexpr std::int32_t kDetailsClientHeight = 5460;  // twips
inline constexpr const char* kDetailsFontName = "Tahoma";
inline constexpr double kDetailsFontPoints = 8.25;
inline constexpr std::int32_t kTwipsPerInch = 1440;
// The marks' colour.
inline constexpr std::uint8_t kMarkRed[3] = {255, 0, 0};
// Line breaks inside the address box.
inline constexpr const char* kDetailsLineBreak = "\r\n";
// Messages when OK is refused: with bNeedEmail true, and false.
inline constexpr std::int32_t kTextRefusedNeedEmail = 291;
inline constexpr std::int32_t kTextRefused = 292;
// The first line of the message when OK cannot store the details; the store's reason
// follows it.
inline constexpr const char* kDetailsNotStored = "Your details could not be stored.";

// The focus order; the first takes the focus when the dialog opens.
inline constexpr std::array<DetailsControl, 7> kDetailsTabOrder = {
    DetailsControl::txtContactName, DetailsControl::txtCompany, DetailsControl::txtAddress,
    DetailsControl::txtEmail,       DetailsControl::txtTelephone, DetailsControl::cmdOK,
    DetailsControl::cmdCancel,
};
// The five boxes, in the order of the record's fields.
inline constexpr std::array<DetailsControl, 5> kDetailsBoxes = {
    DetailsControl::txtContactName, DetailsControl::txtCompany, DetailsControl::txtAddress,
    DetailsControl::txtEmail,       DetailsControl::txtTelephone,
};
// The mark beside each box, in the same order.
inline constexpr std::array<DetailsControl, 5> kDetailsBoxMarks = {
    DetailsControl::shpWarningName,  DetailsControl::shpWarningCompany,
    DetailsControl::shpWarningAddress, DetailsControl::shpWarningEmail,
    DetailsControl::shpWarningTelephone,
};

// Twips to whole pixels at `dots_per_inch`, a half going to the even neighbour.
TWSUPPORT_API std::int32_t TwipsToPixels(std::int32_t twips, double dots_per_inch);

// Colour values: with the high bit set, a reference to a system colour whose index is the
// low byte (15, the default back colour, is the face of buttons); otherwise 0x00BBGGRR.
inline constexpr bool IsSystemColour(std::int32_t colour) { return colour < 0; }
inline constexpr int SystemColourIndex(std::int32_t colour) { return colour & 0xFF; }
inline constexpr std::uint8_t ColourRed(std::int32_t colour) {
    return static_cast<std::uint8_t>(colour & 0xFF);
}
inline constexpr std::uint8_t ColourGreen(std::int32_t colour) {
    return static_cast<std::uint8_t>((colour >> 8) & 0xFF);
}
inline constexpr std::uint8_t ColourBlue(std::int32_t colour) {
    return static_cast<std::uint8_t>((colour >> 16) & 0xFF);
}

// The personal details dialog. CSupportUserInfo::ShowEditDialog creates one, sets
// bNeedEmail, loads it (through SetBackColor), puts its own record in oSupportUser and
// hands it to the host's UserInterface::ShowPersonalDetails, which shows it until Closed().
class TWSUPPORT_API frmSupportPersonalDetails {
public:
    enum class Closing : std::uint8_t { Open, ByOK, ByCancel, ByCloseControl };
    struct Selection {
        std::size_t start = 0;   // in characters
        std::size_t length = 0;  // in characters
    };

    // Texts come from CurrentStringTable(), or from `table`.
    frmSupportPersonalDetails();
    explicit frmSupportPersonalDetails(StringTable table);
    ~frmSupportPersonalDetails();
    frmSupportPersonalDetails(const frmSupportPersonalDetails&) = delete;
    frmSupportPersonalDetails& operator=(const frmSupportPersonalDetails&) = delete;

    bool bCancelled = false;
    bool bNeedEmail = false;
    // The record that OK updates and stores; let go of when the dialog closes.
    std::shared_ptr<CSupportUserInfo> oSupportUser;

    // A required box is empty: the name, both the address and the e-mail address, or the
    // e-mail address when bNeedEmail is true. Spaces count as text.
    bool InfoIncomplete() const;

    // The back colour (see IsSystemColour). Setting it loads the dialog first.
    std::int32_t BackColor() const { return back_colour_; }
    void SetBackColor(std::int32_t colour);

    // The load: the string table's texts, a fresh record loaded from the store, the boxes
    // filled from it, the marks. Runs once; later calls do nothing.
    void Load();
    bool Loaded() const { return loaded_; }

    // Where the refusal message of OK is shown; null shows it on standard error.
    void SetUserInterface(UserInterface* ui) { ui_ = ui; }
    UserInterface* GetUserInterface() const { return ui_; }

    // A control's caption, or a box's text. Box texts use kDetailsLineBreak between lines.
    const std::string& Text(DetailsControl control) const;
    // What the user typed into a box (or a new caption); the caret goes to the end.
    void SetText(DetailsControl control, std::string text);
    // Marks may be hidden; every other control is always shown.
    bool Visible(DetailsControl control) const;
    // cmdOK answers Enter; false while the address box has the focus.
    bool OkIsDefault() const { return ok_is_default_; }
    Selection SelectionOf(DetailsControl box) const;
    std::optional<DetailsControl> Focused() const { return focused_; }

    // The user's actions. A closed dialog ignores them.
    void GotFocus(DetailsControl control);
    void LostFocus(DetailsControl control);
    // Moves the focus: LostFocus of the control that had it, then GotFocus.
    void SetFocus(DetailsControl control);
    // cmdOK, or Enter outside the address box: refuses with message 291 or 292 while
    // InfoIncomplete, else sets the record's fields, stores them and closes. When the store
    // refuses them the dialog stays open, with a message saying why.
    void OK();
    // cmdCancel, or Esc: bCancelled becomes true and the dialog closes; nothing is stored.
    void Cancel();
    // The window's own close control: closes, stores nothing, bCancelled stays false.
    void CloseControl();

    bool Closed() const { return closing_ != Closing::Open; }
    Closing HowClosed() const { return closing_; }

private:
    void ApplyTexts();
    void UpdateWarnings();
    void ShowRefusal(const std::string& message, MessageIcon icon);
    void Close(Closing how);
    static std::size_t Index(DetailsControl control) { return static_cast<std::size_t>(control); }

    StringTable table_;
    UserInterface* ui_ = nullptr;
    std::int32_t back_colour_ = kButtonFaceColour;
    bool loaded_ = false;
    bool ok_is_default_ = true;
    Closing closing_ = Closing::Open;
    std::optional<DetailsControl> focused_;
    std::array<std::string, kDetailsControlCount> texts_;
    std::array<bool, kDetailsControlCount> visible_{};
    std::array<Selection, kDetailsControlCount> selections_{};
};

// The dialog on a terminal, for command-line hosts: shows the stored details, and OK
// stores what the user typed into `record` and the store. Returns what ShowEditDialog
// returns: false when the user cancelled, and when standard input is not a terminal
// (nothing is read and nothing changes then).
TWSUPPORT_API bool EditDetailsOnConsole(CSupportUserInfo& record, bool bNeedEmail = false,
                                        std::FILE* in = stdin, std::FILE* out = stderr);

}  // namespace twsupport
