/*
 * Lets the user choose which entries of a planned support file are sent. Fill() takes the plan
 * from the generator into entries_ and builds the tree from it; each file item carries its index
 * into entries_, which is how the other methods get from an item back to its entry. The check
 * boxes hold the choice: entries_ itself is not altered by them, and Entries() merges the two on
 * demand for the total and for Send. Only accept() passes the choice on to the generator.
 */
#include "twsupport/qt/review_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

namespace twsupport::qt {
namespace {

// How much of an entry the viewer shows.
constexpr std::size_t kViewLimit = 256 * 1024;
// Group rows have no value under this role, which is how the loops tell them from files.
constexpr int kEntryRole = Qt::UserRole + 1;  // the entry's index in entries_

enum Column { kName, kSize, kPacking, kSource, kColumns };

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The order of groups in the tree. An entry whose group is not listed here would get no row, yet
// still be among those Entries() returns.
constexpr std::array kGroups = {SupportFileGroup::InformationText, SupportFileGroup::AddedByHost,
                                SupportFileGroup::RegistryExport, SupportFileGroup::DebugFiles,
                                SupportFileGroup::ApplicationData};

}  // namespace

ReviewDialog::ReviewDialog(SupportFileGenerator& generator, QWidget* parent)
    : QDialog(parent), generator_(generator) {
    setWindowTitle(QStringLiteral("Review the support file"));
    auto* intro = new QLabel(QStringLiteral(
        "These files will be sent to technical support. Uncheck what you do not want to send; "
        "select a file to see what it holds."));
    intro->setWordWrap(true);

    tree_ = new QTreeWidget;
    tree_->setColumnCount(kColumns);
    tree_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Packed"),
                            QStringLiteral("From")});
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(true);

    viewer_ = new QPlainTextEdit;
    viewer_->setReadOnly(true);
    viewer_->setLineWrapMode(QPlainTextEdit::NoWrap);
    viewer_->setPlaceholderText(QStringLiteral("Select a file to see its content."));

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(tree_);
    split->addWidget(viewer_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    total_ = new QLabel;
    auto* buttons = new QDialogButtonBox;
    send_ = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    send_->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(split, 1);
    layout->addWidget(total_);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &ReviewDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReviewDialog::reject);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // While Fill() runs, each new item would otherwise trigger a full recount; only the check
        // box column matters for the total.
        if (!filling_ && column == kName) UpdateTotal();
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { ShowContent(current); });

    Fill();
    resize(720, 520);
}

ReviewDialog::~ReviewDialog() = default;

QString ReviewDialog::SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Division stops at the last unit, so very large sizes stay in TB. 1023 gives "1023 bytes",
    // 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

void ReviewDialog::Fill() {
    filling_ = true;
    entries_ = generator_.PlanSupportFile();
    tree_->clear();
    for (const SupportFileGroup group : kGroups) {
        QTreeWidgetItem* parent = nullptr;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const SupportFileEntry& entry = entries_[i];
            if (entry.group != group) continue;
            // The group row is made on its first entry, so a group without entries does not
            // appear.
            if (parent == nullptr) {
                parent = new QTreeWidgetItem(tree_, {QLatin1String(SupportFileGroupName(group))});
                parent->setFirstColumnSpanned(true);
                parent->setExpanded(true);
                if (group != SupportFileGroup::InformationText) {
                    // Auto-tristate ties the row to its children: checking it checks them all, and
                    // a mixed group shows as partly checked.
                    parent->setFlags(parent->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
                }
            }
            auto* item = new QTreeWidgetItem(parent);
            item->setText(kName, Q(entry.member));
            item->setText(kSize, SizeText(entry.size));
            item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
            QString packing =
                entry.stored ? QStringLiteral("as it is") : QStringLiteral("compressed");
            if (entry.scrubbed) {
                // What the viewer shows of it is what goes: the secrets already replaced.
                packing += QStringLiteral(", secrets scrubbed");
                item->setToolTip(
                    kPacking,
                    QStringLiteral(
                        "Passwords, keys and tokens in it are replaced before it is sent."));
            }
            item->setText(kPacking, packing);
            item->setText(kSource, entry.source.empty() ? QStringLiteral("(written for this file)")
                                                        : Q(entry.source));
            item->setToolTip(kSource, item->text(kSource));
            // The index stays good as long as entries_ is not reordered or replaced without
            // rebuilding the tree.
            item->setData(kName, kEntryRole, QVariant::fromValue(static_cast<qulonglong>(i)));
            if (group == SupportFileGroup::InformationText) {
                // Always sent: a support file is not one without it.
                item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                item->setCheckState(kName, Qt::Checked);
                item->setDisabled(false);
                item->setToolTip(kName, QStringLiteral("Always sent: it says who the file is from."));
            } else {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(kName, entry.excluded ? Qt::Unchecked : Qt::Checked);
            }
        }
    }
    for (int c = kName; c < kSource; ++c) tree_->resizeColumnToContents(c);
    filling_ = false;
    UpdateTotal();
}

std::vector<SupportFileEntry> ReviewDialog::Entries() const {
    std::vector<SupportFileEntry> entries = entries_;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        const QVariant index = (*it)->data(kName, kEntryRole);
        if (!index.isValid()) continue;
        auto& entry = entries[static_cast<std::size_t>(index.toULongLong())];
        // Information text counts as included whatever its item says; every other entry with a row
        // follows its check box, not the excluded value from the plan.
        entry.excluded = entry.group != SupportFileGroup::InformationText &&
                         (*it)->checkState(kName) != Qt::Checked;
    }
    return entries;
}

// If several entries share a source, each of them is changed. An unknown source changes nothing,
// and an information text is left alone.
void ReviewDialog::SetIncluded(const std::string& source, bool included) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        const QVariant index = (*it)->data(kName, kEntryRole);
        if (!index.isValid()) continue;
        const auto& entry = entries_[static_cast<std::size_t>(index.toULongLong())];
        if (entry.source == source && entry.group != SupportFileGroup::InformationText) {
            (*it)->setCheckState(kName, included ? Qt::Checked : Qt::Unchecked);
        }
    }
}

void ReviewDialog::UpdateTotal() {
    // A plan error takes the place of the total and keeps Send disabled whatever is checked.
    if (const std::string error = generator_.PlanError(); !error.empty()) {
        total_->setText(Q(error));
        send_->setEnabled(false);
        return;
    }
    std::uint64_t bytes = 0;
    std::size_t count = 0;
    for (const auto& entry : Entries()) {
        if (entry.excluded) continue;
        bytes += entry.size;
        ++count;
    }
    total_->setText(QStringLiteral("%1 of %2 files will be sent, %3 before compression.")
                        .arg(count)
                        .arg(entries_.size())
                        .arg(SizeText(bytes)));
    // An information text in the plan always counts, so 0 is reached only when the plan has none
    // and nothing else is checked.
    send_->setEnabled(count > 0);
}

void ReviewDialog::ShowContent(QTreeWidgetItem* item) {
    // No item, or a group row, gives an invalid index and empties the viewer.
    const QVariant index = item ? item->data(kName, kEntryRole) : QVariant();
    if (!index.isValid()) {
        viewer_->clear();
        return;
    }
    const auto& entry = entries_[static_cast<std::size_t>(index.toULongLong())];
    const std::string content = generator_.EntryContent(entry, kViewLimit);
    const auto head = std::string_view(content).substr(0, 8192);
    // A zero byte in the first 8,192 bytes marks content as binary. UTF-16 text is often full of
    // zero bytes, so content starting with the byte order mark FF FE is exempt.
    if (head.find('\0') != std::string_view::npos && !(content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE')) {
        viewer_->setPlainText(QStringLiteral("(%1 of binary content)").arg(SizeText(entry.size)));
        return;
    }
    QString text;
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
        // The two mark bytes are skipped, and an odd byte at the end is dropped: 9 bytes of
        // content give 3 UTF-16 units.
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(content.data() + 2),
                                  qsizetype((content.size() - 2) / 2));
    } else {
        text = Q(content);
    }
    // With 262,144 bytes read of a 1,048,576 byte entry, the note says that the first 256.0 KB of
    // 1.0 MB are shown.
    if (entry.size > content.size()) {
        text += QStringLiteral("\n\u2026 (the first %1 of %2 shown)").arg(SizeText(content.size()), SizeText(entry.size));
    }
    viewer_->setPlainText(text);
}

void ReviewDialog::accept() {
    for (const auto& entry : Entries()) {
        // Entries are excluded by source, so one without a source cannot be named to the
        // generator.
        if (entry.source.empty()) continue;
        if (entry.excluded) {
            generator_.ExcludeEntry(entry.source);
        } else {
            // Checked entries are included explicitly, which takes back an exclusion the plan
            // already carried.
            generator_.IncludeEntry(entry.source);
        }
    }
    QDialog::accept();
}

}  // namespace twsupport::qt
