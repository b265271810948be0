#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <array>

#include "twsupport/personal_details.h"
#include "twsupport/qt/export.h"

class QLabel;
class QPushButton;

namespace twsupport::qt {

// A filled red circle: the required-field mark.
class TWSUPPORT_QT_API RequiredMark : public QWidget {
    Q_OBJECT
public:
    explicit RequiredMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A box of the dialog that tells the model when it gains or loses the focus.
class TWSUPPORT_QT_API DetailsLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
signals:
    void focusGained(Qt::FocusReason reason);
    void focusLost(Qt::FocusReason reason);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class TWSUPPORT_QT_API DetailsPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
signals:
    void focusGained(Qt::FocusReason reason);
    void focusLost(Qt::FocusReason reason);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The personal details dialog as a QDialog: the model's controls at the positions of its
// control table (twips turned into pixels at the screen's resolution), in Tahoma 8.25 pt or
// the nearest font there is. OK is the default button except while the address box has
// the focus, Esc cancels, and the window's close control closes without saving.
//
// The model must outlive the view. It must be loaded (Load()) before the view is made.
class TWSUPPORT_QT_API PersonalDetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PersonalDetailsDialog(frmSupportPersonalDetails& model, QWidget* parent = nullptr);
    ~PersonalDetailsDialog() override;

    frmSupportPersonalDetails& Model() const { return model_; }
    // The widget of a control: a QLabel, QPushButton, DetailsLineEdit,
    // DetailsPlainTextEdit or RequiredMark.
    QWidget* Control(DetailsControl control) const { return widgets_[Index(control)]; }
    // The dialog's font: Tahoma 8.25 pt, or the platform's nearest.
    static QFont DialogFont();
    // The back colour value of the model as a Qt colour.
    QColor BackColour() const;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static std::size_t Index(DetailsControl control) { return static_cast<std::size_t>(control); }
    void Layout();
    void SyncFromModel();
    void BoxGotFocus(DetailsControl box, Qt::FocusReason reason);
    void BoxLostFocus(DetailsControl box, Qt::FocusReason reason);
    void StoreBoxText(DetailsControl box);
    void PressOK();
    void PressCancel();

    frmSupportPersonalDetails& model_;
    std::array<QWidget*, kDetailsControlCount> widgets_{};
    bool closing_by_control_ = false;
    bool finishing_ = false;
};

}  // namespace twsupport::qt
