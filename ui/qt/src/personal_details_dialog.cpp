/*
 * Binds the personal details form model to Qt widgets: it builds one widget per row of the layout
 * table, forwards what the user does to the model and draws the result back. Each edit goes to the
 * model at once through StoreBoxText, and focus moves go through BoxGotFocus and BoxLostFocus.
 * SyncFromModel then pulls back the marks, the default button and the background colour. Whether
 * OK may close the window is the model's decision, and finishing_ keeps a later reject() from
 * being reported to it a second time.
 */
#include "twsupport/qt/personal_details_dialog.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <limits>

namespace twsupport::qt {
namespace {

using C = DetailsControl;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Boxes keep CR LF between lines, as the record and SupportInfo.txt expect.
QString BoxTextForView(const std::string& text) {
    return FromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string BoxTextForModel(QString text) {
    // Line ends are first reduced to LF and then all widened, so "a\r\nb\nc" becomes
    // "a\r\nb\r\nc". Widening directly would turn an existing CR LF into CR CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdString();
}

// Focus that comes and goes with the whole window (another window, a message box, a
// menu) is not the user moving between the dialog's controls.
bool IsWindowFocusChange(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// An index not listed, such as 1, gets the plain window role, so some colour is found for any
// index.
QPalette::ColorRole SystemColourRole(int index) {
    switch (index) {
        case 5: return QPalette::Base;              // window
        case 8: return QPalette::WindowText;        // window text
        case 13: return QPalette::Highlight;
        case 14: return QPalette::HighlightedText;
        case 15: return QPalette::Button;           // button face
        case 16: return QPalette::Dark;             // button shadow
        case 18: return QPalette::ButtonText;
        case 20: return QPalette::Light;            // button highlight
        case 21: return QPalette::Shadow;           // dark shadow
        case 22: return QPalette::Midlight;         // light
        case 23: return QPalette::ToolTipText;
        case 24: return QPalette::ToolTipBase;
        default: return QPalette::Window;
    }
}

}  // namespace

RequiredMark::RequiredMark(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RequiredMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(kMarkRed[0], kMarkRed[1], kMarkRed[2]);
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QRectF(rect()));
}

void DetailsLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The base class handles the event first, because QLineEdit selects its whole text when it is
    // reached by Tab; the slot on focusGained can then put the model's selection in its place.
    emit focusGained(event->reason());
}

void DetailsLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    emit focusLost(event->reason());
}

void DetailsPlainTextEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    emit focusGained(event->reason());
}

void DetailsPlainTextEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    emit focusLost(event->reason());
}

QFont PersonalDetailsDialog::DialogFont() {
    QFont font;
    // Tahoma where it is installed; else a narrow sans serif of the same build (DejaVu Sans
    // Condensed is Verdana's narrow sibling, as Tahoma is), so the texts fit their boxes.
    font.setFamilies({QString::fromLatin1(kDetailsFontName), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(kDetailsFontPoints);
    font.setWeight(QFont::Normal);
    return font;
}

PersonalDetailsDialog::PersonalDetailsDialog(frmSupportPersonalDetails& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    // The model is loaded first, since the captions, box contents and mark visibility below are
    // read from it.
    model_.Load();
    setWindowTitle(QString::fromLatin1(kDetailsTitle));
    setModal(true);
    setFont(DialogFont());
    setSizeGripEnabled(false);

    for (const auto& row : PersonalDetailsLayout()) {
        QWidget* w = nullptr;
        const QString text = FromUtf8(model_.Text(row.control));
        // Every kind must produce a widget, as w is used unchecked after the switch; a new
        // ControlKind needs a case here.
        switch (row.kind) {
            case ControlKind::Label: {
                auto* label = new QLabel(text, this);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(row.control == C::lblDescription);
                label->setTextFormat(Qt::PlainText);
                w = label;
                break;
            }
            case ControlKind::Button: {
                auto* button = new QPushButton(text, this);
                // Enter then presses whichever button has the focus, ahead of the default one.
                button->setAutoDefault(true);
                w = button;
                break;
            }
            case ControlKind::TextBox: {
                auto* edit = new DetailsLineEdit(this);
                edit->setText(BoxTextForView(model_.Text(row.control)));
                edit->setMaxLength(std::numeric_limits<int>::max());
                const C box = row.control;
                // Connected after the text is filled in, so loading a box does not write its
                // content back to the model. The control is copied into box because the slots run
                // long after the loop's row.
                connect(edit, &QLineEdit::textChanged, this, [this, box] { StoreBoxText(box); });
                connect(edit, &DetailsLineEdit::focusGained, this,
                        [this, box](Qt::FocusReason r) { BoxGotFocus(box, r); });
                connect(edit, &DetailsLineEdit::focusLost, this,
                        [this, box](Qt::FocusReason r) { BoxLostFocus(box, r); });
                w = edit;
                break;
            }
            case ControlKind::MultiLineTextBox: {
                auto* edit = new DetailsPlainTextEdit(this);
                edit->setPlainText(BoxTextForView(model_.Text(row.control)));
                edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                edit->setTabChangesFocus(true);
                const C box = row.control;
                connect(edit, &QPlainTextEdit::textChanged, this, [this, box] { StoreBoxText(box); });
                connect(edit, &DetailsPlainTextEdit::focusGained, this,
                        [this, box](Qt::FocusReason r) { BoxGotFocus(box, r); });
                connect(edit, &DetailsPlainTextEdit::focusLost, this,
                        [this, box](Qt::FocusReason r) { BoxLostFocus(box, r); });
                w = edit;
                break;
            }
            case ControlKind::Mark:
                w = new RequiredMark(this);
                break;
        }
        w->setObjectName(QString::fromLatin1(row.name));
        widgets_[Index(row.control)] = w;
    }

    // The casts are unchecked: the layout table must list cmdOK and cmdCancel as Button rows.
    auto* ok = static_cast<QPushButton*>(Control(C::cmdOK));
    auto* cancel = static_cast<QPushButton*>(Control(C::cmdCancel));
    connect(ok, &QPushButton::clicked, this, &PersonalDetailsDialog::PressOK);
    connect(cancel, &QPushButton::clicked, this, &PersonalDetailsDialog::PressCancel);

    for (std::size_t i = 0; i + 1 < kDetailsTabOrder.size(); ++i) {
        setTabOrder(Control(kDetailsTabOrder[i]), Control(kDetailsTabOrder[i + 1]));
    }
    for (const auto& row : PersonalDetailsLayout()) {
        if (row.kind == ControlKind::Label || row.kind == ControlKind::Mark) {
            Control(row.control)->setFocusPolicy(Qt::NoFocus);
        }
    }
    Control(kDetailsTabOrder.front())->setFocus(Qt::OtherFocusReason);

    Layout();
    SyncFromModel();
}

PersonalDetailsDialog::~PersonalDetailsDialog() {
    // The boxes lose the focus as QWidget deletes them, after this object is gone.
    for (QWidget* w : widgets_) {
        if (w) disconnect(w, nullptr, this, nullptr);
    }
}

QColor PersonalDetailsDialog::BackColour() const {
    const std::int32_t colour = model_.BackColor();
    if (IsSystemColour(colour)) return palette().color(SystemColourRole(SystemColourIndex(colour)));
    return QColor(ColourRed(colour), ColourGreen(colour), ColourBlue(colour));
}

// Runs from the constructor and again from showEvent, since positions in twips depend on the
// screen's resolution: 45 twips are 3 pixels at 96 dots per inch and 6 at 192.
void PersonalDetailsDialog::Layout() {
    const double dpi_x = logicalDpiX();
    const double dpi_y = logicalDpiY();
    for (const auto& row : PersonalDetailsLayout()) {
        Control(row.control)->setGeometry(TwipsToPixels(row.left, dpi_x), TwipsToPixels(row.top, dpi_y),
                                          TwipsToPixels(row.width, dpi_x),
                                          TwipsToPixels(row.height, dpi_y));
    }
    // The legend's mark reaches into its label; a little indent keeps it off the "=".
    auto* legend = static_cast<QLabel*>(Control(C::lblLegend));
    legend->setIndent(legend->text().startsWith(QLatin1Char(' ')) ? 0 : TwipsToPixels(45, dpi_x));
    setFixedSize(TwipsToPixels(kDetailsClientWidth, dpi_x), TwipsToPixels(kDetailsClientHeight, dpi_y));
}

// Runs at construction, after a focus change passed to the model and after a refused OK, not on
// each keystroke.
void PersonalDetailsDialog::SyncFromModel() {
    for (const auto& row : PersonalDetailsLayout()) {
        if (row.kind == ControlKind::Mark) Control(row.control)->setVisible(model_.Visible(row.control));
    }
    static_cast<QPushButton*>(Control(C::cmdOK))->setDefault(model_.OkIsDefault());
    QPalette pal = palette();
    const QColor back = BackColour();
    // Setting a palette makes Qt notify the dialog and its children, so it is done only when the
    // colour differs.
    if (pal.color(QPalette::Window) != back) {
        pal.setColor(QPalette::Window, back);
        setPalette(pal);
    }
}

// Runs on every change of text, so the model is already up to date when OK is pressed and nothing
// has to be collected then.
void PersonalDetailsDialog::StoreBoxText(DetailsControl box) {
    QWidget* w = Control(box);
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        model_.SetText(box, line->text().toStdString());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        model_.SetText(box, BoxTextForModel(plain->toPlainText()));
    }
}

void PersonalDetailsDialog::BoxGotFocus(DetailsControl box, Qt::FocusReason reason) {
    // Coming back to the window changes nothing if the model already has this box as focused. If
    // it has another, as may happen when the window is first activated, the move is passed on so
    // both agree.
    if (IsWindowFocusChange(reason) && model_.Focused() == box) return;
    model_.SetFocus(box);
    if (auto* line = qobject_cast<QLineEdit*>(Control(box))) {
        const auto sel = model_.SelectionOf(box);
        // Only two outcomes are shown: a selection of start 0 and length 5 selects the whole line,
        // whatever its real length, while anything else clears the selection. Multi-line boxes
        // keep their own selection.
        if (sel.start == 0 && sel.length > 0) {
            line->selectAll();
        } else {
            line->deselect();
        }
    }
    SyncFromModel();
}

void PersonalDetailsDialog::BoxLostFocus(DetailsControl box, Qt::FocusReason reason) {
    // The model keeps its focused box while the window is inactive, which is what lets BoxGotFocus
    // recognise the return.
    if (IsWindowFocusChange(reason)) return;
    model_.LostFocus(box);
    SyncFromModel();
}

void PersonalDetailsDialog::PressOK() {
    model_.OK();
    // The model may refuse OK; the window then stays open and shows the marks as the model now has
    // them.
    if (model_.Closed()) {
        finishing_ = true;
        accept();
    } else {
        SyncFromModel();
    }
}

void PersonalDetailsDialog::PressCancel() {
    model_.Cancel();
    finishing_ = true;
    // The model has been told already, so the override with its own report is bypassed.
    QDialog::reject();
}

// The model hears of a dismissal once: closing_by_control_ tells the close control from Esc, and
// finishing_ stops a repeated call from reporting again.
void PersonalDetailsDialog::reject() {
    // Esc, or the close control through closeEvent.
    if (!finishing_) {
        if (closing_by_control_) {
            model_.CloseControl();
        } else {
            model_.Cancel();
        }
        finishing_ = true;
    }
    QDialog::reject();
}

void PersonalDetailsDialog::closeEvent(QCloseEvent* event) {
    // For a visible dialog QDialog::closeEvent calls reject() before it returns, so the flag needs
    // to be set only around this call.
    closing_by_control_ = true;
    QDialog::closeEvent(event);
    closing_by_control_ = false;
}

void PersonalDetailsDialog::showEvent(QShowEvent* event) {
    // The screen is known for sure once the window is shown.
    Layout();
    QDialog::showEvent(event);
}

}  // namespace twsupport::qt
