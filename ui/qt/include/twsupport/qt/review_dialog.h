#pragma once

#include <QDialog>
#include <vector>

#include "twsupport/qt/export.h"
#include "twsupport/support_file_generator.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace twsupport::qt {

// Shows the user what a support file will carry before it is built: the component's plan
// in a tree by group, each entry with a check box, its size and whether it is packed as it
// is or compressed, the total of what is checked, and the content of the selected text
// entry as it will be sent (with redaction on, scrubbed; such entries are marked "secrets
// scrubbed"). Send takes the unchecked entries out of the component's builds (ExcludeEntry)
// and accepts: the next build packs the plan shown, less those. Cancel changes nothing. The
// information text cannot be unchecked. When the build could not be made (the redaction
// rules cannot be used), the total says why and Send stays disabled.
class TWSUPPORT_QT_API ReviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReviewDialog(SupportFileGenerator& generator, QWidget* parent = nullptr);
    ~ReviewDialog() override;

    // The plan as the dialog shows it, with `excluded` as the check boxes stand.
    std::vector<SupportFileEntry> Entries() const;
    // Checks or unchecks the entry read from `source` (as the user would).
    void SetIncluded(const std::string& source, bool included);

    QTreeWidget* Tree() const { return tree_; }
    QPushButton* SendButton() const { return send_; }
    QPlainTextEdit* Viewer() const { return viewer_; }
    QLabel* Total() const { return total_; }

    void accept() override;

    // "12.3 KB" and the like, in units of 1,024 bytes.
    static QString SizeText(std::uint64_t bytes);

private:
    void Fill();
    void UpdateTotal();
    void ShowContent(QTreeWidgetItem* item);

    SupportFileGenerator& generator_;
    std::vector<SupportFileEntry> entries_;
    QTreeWidget* tree_ = nullptr;
    QPlainTextEdit* viewer_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* send_ = nullptr;
    bool filling_ = false;
};

}  // namespace twsupport::qt
