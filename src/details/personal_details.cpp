/*
 * Holds the state and rules of the personal details dialog, apart from any drawing: texts, visible
 * marks, selections, focus and how it closed. Construction fills in built-in texts; the first
 * SetBackColor loads the string table's texts and the stored details, so the user interface and
 * bNeedEmail must be set before it. Typing and focus changes alter only the dialog until OK checks
 * the boxes, copies them to the record and saves it. The current string table is shared under a
 * mutex, and a dialog takes its own copy when constructed.
 */
#include "twsupport/personal_details.h"

#include <mutex>

#include "platform/host_defaults.h"
#include "text/text_functions.h"
#include "twsupport/error.h"
#include "twsupport/settings.h"
#include "twsupport/user_interface.h"

namespace twsupport {
namespace {

using C = DetailsControl;
using K = ControlKind;

constexpr const char* kDescription =
    "The following information will be used to process your Support and Licensing requests. "
    "This information is held completely confidentially, and will not be disclosed to any "
    "third parties.";

// Rows must stand in the order of DetailsControl, because LayoutOf uses the enum value as the
// index. The last two columns are the string table number, 0 for a control that takes no text from
// the table, and the built-in text.
const std::array<DetailsControlLayout, kDetailsControlCount> kLayout = {{
    {C::lblDescription, "lblDescription", K::Label, 120, 120, 2955, 975, 201, kDescription},
    {C::cmdOK, "cmdOK", K::Button, 3180, 120, 1035, 375, 101, "OK"},
    {C::cmdCancel, "cmdCancel", K::Button, 3180, 600, 1035, 375, 102, "Cancel"},
    {C::lblContactName, "lblContactName", K::Label, 120, 1200, 2895, 195, 211, "Your Name:"},
    {C::txtContactName, "txtContactName", K::TextBox, 120, 1440, 2895, 315, 0, ""},
    {C::shpWarningName, "shpWarningName", K::Mark, 3120, 1500, 135, 135, 0, ""},
    {C::lblCompany, "lblCompany", K::Label, 120, 1860, 2895, 195, 212,
     "Company Name (optional):"},
    {C::txtCompany, "txtCompany", K::TextBox, 120, 2100, 2895, 315, 0, ""},
    {C::shpWarningCompany, "shpWarningCompany", K::Mark, 3120, 2160, 135, 135, 0, ""},
    {C::lblAddress, "lblAddress", K::Label, 120, 2520, 2895, 195, 213, "Address (optional):"},
    {C::txtAddress, "txtAddress", K::MultiLineTextBox, 120, 2760, 2895, 1005, 0, ""},
    {C::shpWarningAddress, "shpWarningAddress", K::Mark, 3120, 3195, 135, 135, 0, ""},
    {C::lblEmail, "lblEmail", K::Label, 120, 3900, 2895, 195, 214, "Email Address:"},
    {C::txtEmail, "txtEmail", K::TextBox, 120, 4140, 2895, 315, 0, ""},
    {C::shpWarningEmail, "shpWarningEmail", K::Mark, 3120, 4200, 135, 135, 0, ""},
    {C::lblTelephone, "lblTelephone", K::Label, 120, 4560, 2895, 195, 215,
     "Telephone number (optional):"},
    {C::txtTelephone, "txtTelephone", K::TextBox, 120, 4800, 2895, 315, 0, ""},
    {C::shpWarningTelephone, "shpWarningTelephone", K::Mark, 3120, 4860, 135, 135, 0, ""},
    {C::shpWarningLegend, "shpWarningLegend", K::Mark, 180, 5235, 135, 135, 0, ""},
    {C::lblLegend, "lblLegend", K::Label, 300, 5190, 1635, 195, 216, " = REQUIRED FIELD"},
}};

// Guards the table in MutableCurrentTable. Being a local static, it is constructed on first use,
// whatever order the program's other statics start in.
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}

// Starts as a copy of the component's own table. Call it only with TableMutex held, and do not let
// the reference outlive the lock.
StringTable& MutableCurrentTable() {
    static StringTable table = StringTable::Component();
    return table;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the two bytes of "é" count
// once. Selections are measured in these characters, not in bytes.
std::size_t CountCharacters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool IsBox(DetailsControl control) {
    const ControlKind kind = LayoutOf(control).kind;
    return kind == ControlKind::TextBox || kind == ControlKind::MultiLineTextBox;
}

}  // namespace

// The label texts here have no colon, unlike those in kLayout, so loading a dialog with this table
// turns "Your Name:" into "Your Name".
const StringTable& StringTable::Component() {
    static const StringTable table(std::map<std::int32_t, std::string>{
        {101, "OK"},
        {102, "Cancel"},
        {201, kDescription},
        {211, "Your Name"},
        {212, "Company Name (optional)"},
        {213, "Address (optional)"},
        {214, "Email Address"},
        {215, "Telephone number (optional)"},
        {216, "= REQUIRED FIELD"},
        {291, "You must enter your name (and optionally your company name) and an email "
              "address."},
        {292, "You must enter your name (and optionally your company name) and either an email "
              "or postal address."},
    });
    return table;
}

// Gives one entry as it is stored; a trailing "_" is left in place, whereas LoadText follows it.
std::optional<std::string> StringTable::Find(std::int32_t number) const {
    const auto it = texts_.find(number);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

// A trailing "_" means that the text continues under the next number: 1 = "ab_" and 2 = "cd" give
// "abcd". If the next number is absent the result is nullopt, and the pieces joined so far are
// dropped.
std::optional<std::string> StringTable::LoadText(std::int32_t number) const {
    std::string joined;
    // Each step moves to a higher number, so a chain ends at the table's last entry.
    for (auto it = texts_.find(number); it != texts_.end(); it = texts_.find(number)) {
        const std::string& piece = it->second;
        if (piece.empty() || piece.back() != '_') return joined + piece;
        joined.append(piece, 0, piece.size() - 1);
        // Stops before the increment could overflow.
        if (number == INT32_MAX) break;
        ++number;
    }
    return std::nullopt;
}

// Returns a copy made under the lock, so a later SetCurrentStringTable does not change the texts
// of a dialog already constructed.
StringTable CurrentStringTable() {
    std::lock_guard lock(TableMutex());
    return MutableCurrentTable();
}

void SetCurrentStringTable(StringTable table) {
    std::lock_guard lock(TableMutex());
    MutableCurrentTable() = std::move(table);
}

const std::array<DetailsControlLayout, kDetailsControlCount>& PersonalDetailsLayout() {
    return kLayout;
}

const DetailsControlLayout& LayoutOf(DetailsControl control) {
    return kLayout[static_cast<std::size_t>(control)];
}

// With 1440 twips to the inch, 135 twips at 144 dots per inch are 13.5 pixels and give 14, while
// 1005 twips are 100.5 and give 100: halves go to the even number.
std::int32_t TwipsToPixels(std::int32_t twips, double dots_per_inch) {
    return text::RoundHalfEven(static_cast<double>(twips) * dots_per_inch / kTwipsPerInch);
}

frmSupportPersonalDetails::frmSupportPersonalDetails()
    : frmSupportPersonalDetails(CurrentStringTable()) {}

frmSupportPersonalDetails::frmSupportPersonalDetails(StringTable table) : table_(std::move(table)) {
    for (const auto& row : kLayout) {
        texts_[Index(row.control)] = row.built_in_text;
        // Every mark but the legend's starts hidden.
        visible_[Index(row.control)] =
            row.kind != ControlKind::Mark || row.control == DetailsControl::shpWarningLegend;
    }
}

frmSupportPersonalDetails::~frmSupportPersonalDetails() = default;

void frmSupportPersonalDetails::SetBackColor(std::int32_t colour) {
    Load();
    back_colour_ = colour;
}

// Runs once, at the first SetBackColor. It replaces oSupportUser with a fresh record, so a caller
// that wants OK to write to its own record must assign it afterwards, as ShowEditDialog does. The
// boxes keep the details loaded here.
void frmSupportPersonalDetails::Load() {
    if (loaded_) return;
    // Set before the work, so that a nested call returns at once.
    loaded_ = true;
    ApplyTexts();
    oSupportUser = std::make_shared<CSupportUserInfo>(ui_);
    oSupportUser->LoadUserDetails(kDefaultDetailsKey);
    texts_[Index(DetailsControl::txtContactName)] = oSupportUser->ContactName();
    texts_[Index(DetailsControl::txtCompany)] = oSupportUser->Company();
    texts_[Index(DetailsControl::txtAddress)] = oSupportUser->Address();
    texts_[Index(DetailsControl::txtEmail)] = oSupportUser->Email();
    texts_[Index(DetailsControl::txtTelephone)] = oSupportUser->Telephone();
    UpdateWarnings();
}

void frmSupportPersonalDetails::ApplyTexts() {
    for (const auto& row : kLayout) {
        if (row.text_number == 0) continue;
        // A number that the table lacks leaves the built-in text standing.
        if (auto text = table_.LoadText(row.text_number)) texts_[Index(row.control)] = *text;
    }
}

// The marks show which fields are required, not which are still empty: the name is marked even
// when filled in, and the email only when bNeedEmail is set.
void frmSupportPersonalDetails::UpdateWarnings() {
    visible_[Index(DetailsControl::shpWarningName)] = true;
    visible_[Index(DetailsControl::shpWarningCompany)] = false;
    visible_[Index(DetailsControl::shpWarningAddress)] = false;
    visible_[Index(DetailsControl::shpWarningEmail)] = bNeedEmail;
}

// A name and a postal address without an email are enough when bNeedEmail is false, but not when
// it is true. The company and telephone are not checked.
bool frmSupportPersonalDetails::InfoIncomplete() const {
    const auto& name = texts_[Index(DetailsControl::txtContactName)];
    const auto& address = texts_[Index(DetailsControl::txtAddress)];
    const auto& email = texts_[Index(DetailsControl::txtEmail)];
    return name.empty() || (address.empty() && email.empty()) || (bNeedEmail && email.empty());
}

const std::string& frmSupportPersonalDetails::Text(DetailsControl control) const {
    return texts_[Index(control)];
}

void frmSupportPersonalDetails::SetText(DetailsControl control, std::string text) {
    if (Closed()) return;
    // Puts the caret after the last character with nothing selected. The count must come before
    // the move below empties `text`.
    selections_[Index(control)] = Selection{CountCharacters(text), 0};
    texts_[Index(control)] = std::move(text);
}

bool frmSupportPersonalDetails::Visible(DetailsControl control) const {
    return visible_[Index(control)];
}

frmSupportPersonalDetails::Selection frmSupportPersonalDetails::SelectionOf(
    DetailsControl box) const {
    return selections_[Index(box)];
}

void frmSupportPersonalDetails::GotFocus(DetailsControl control) {
    if (Closed()) return;
    focused_ = control;
    switch (control) {
        case DetailsControl::txtContactName:
        case DetailsControl::txtCompany:
        case DetailsControl::txtEmail:
        case DetailsControl::txtTelephone:
            // Selects the whole text, so that typing replaces it. The address box keeps the
            // selection it had.
            selections_[Index(control)] = Selection{0, CountCharacters(texts_[Index(control)])};
            break;
        case DetailsControl::txtAddress:
            // Enter makes a new line of the address instead of pressing OK.
            ok_is_default_ = false;
            break;
        default:
            break;
    }
}

void frmSupportPersonalDetails::LostFocus(DetailsControl control) {
    if (Closed()) return;
    // Leaves the focus alone if another control already holds it.
    if (focused_ == control) focused_.reset();
    if (control == DetailsControl::txtAddress) ok_is_default_ = true;
    if (IsBox(control)) UpdateWarnings();
}

void frmSupportPersonalDetails::SetFocus(DetailsControl control) {
    if (Closed() || focused_ == control) return;
    // The old control must be left first, because GotFocus overwrites focused_. Focusing the
    // control that already has the focus changes nothing, so its selection stays.
    if (focused_) LostFocus(*focused_);
    GotFocus(control);
}

// The dialog closes only after the details are stored; incomplete input or a failed save shows a
// message and leaves it open.
void frmSupportPersonalDetails::OK() {
    if (Closed()) return;
    if (InfoIncomplete()) {
        const std::int32_t number = bNeedEmail ? kTextRefusedNeedEmail : kTextRefused;
        // A table without the message still tells the user what is missing.
        const std::string message = table_.LoadText(number).value_or(
            StringTable::Component().LoadText(number).value_or(""));
        ShowRefusal(message, MessageIcon::Information);
        return;
    }
    // Without a record the typed details would be lost; store them through a fresh one.
    if (!oSupportUser) oSupportUser = std::make_shared<CSupportUserInfo>(ui_);
    oSupportUser->SetContactName(texts_[Index(DetailsControl::txtContactName)]);
    oSupportUser->SetCompany(texts_[Index(DetailsControl::txtCompany)]);
    oSupportUser->SetAddress(texts_[Index(DetailsControl::txtAddress)]);
    oSupportUser->SetEmail(texts_[Index(DetailsControl::txtEmail)]);
    oSupportUser->SetTelephone(texts_[Index(DetailsControl::txtTelephone)]);
    std::string why;
    // Stays false when SaveUserDetails throws, so a SupportFileException ends in the same refusal
    // as a false result.
    bool stored = false;
    try {
        stored = oSupportUser->SaveUserDetails(kDefaultDetailsKey, &why);
    } catch (const SupportFileException&) {
        // The dialog itself tells the user, with the reason already in `why`; the host's
        // convention is for its own calls.
    }
    if (!stored) {
        // The user's typing stays in the boxes, so that OK can be tried again.
        ShowRefusal(std::string(kDetailsNotStored) + "\r\n\r\n" + why, MessageIcon::Critical);
        return;
    }
    Close(Closing::ByOK);
}

void frmSupportPersonalDetails::ShowRefusal(const std::string& message, MessageIcon icon) {
    const std::string title = CurrentSettings().app_title;
    if (ui_) {
        ui_->ShowMessage(message, title, icon, MessageButtons::OK);
    } else {
        // Without an interface of its own the dialog uses a default one that must not prompt. The
        // temporary lives until ShowMessage returns.
        platform::DefaultUserInterface(platform::Prompting::Never)
            ->ShowMessage(message, title, icon, MessageButtons::OK);
    }
}

// Sets bCancelled, from which ShowEditDialog derives its result; the typed text is not copied to
// the record.
void frmSupportPersonalDetails::Cancel() {
    if (Closed()) return;
    bCancelled = true;
    Close(Closing::ByCancel);
}

// Records its own way of closing and, unlike Cancel, leaves bCancelled as it was.
void frmSupportPersonalDetails::CloseControl() {
    if (Closed()) return;
    Close(Closing::ByCloseControl);
}

// Lets go of the record, so OK must finish saving before it calls this. Under ShowEditDialog the
// pointer does not own the record, which therefore survives the reset.
void frmSupportPersonalDetails::Close(Closing how) {
    closing_ = how;
    oSupportUser.reset();
}

}  // namespace twsupport
