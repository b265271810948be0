// Renders the personal details dialog and the component's widget offscreen to PNG files,
// for people to look at: screenshots DIR
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

#include "twsupport/personal_details.h"
#include "twsupport/qt/twsupport_qt.h"
#include "twsupport/settings.h"
#include "twsupport/support_file_generator.h"

namespace {

using namespace twsupport;

// Shows the widget, waits until it is exposed, then grabs it into a file. Returns false when the
// window never appears or the image cannot be written. The widget may already be visible, as it is
// when Review calls this.
bool Save(QWidget& widget, const QString& path) {
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) return false;
    // Lets pending layout and paint events run, so the grab shows the settled state.
    QApplication::processEvents();
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Fills the model first and builds the view from it afterwards; the model is declared first and so
// outlives the view.
bool Dialog(const QString& path, bool need_email, bool filled = false) {
    frmSupportPersonalDetails model;
    model.bNeedEmail = need_email;
    model.SetBackColor(kButtonFaceColour);
    if (filled) {
        model.SetText(DetailsControl::txtContactName, "Ada Lovelace");
        model.SetText(DetailsControl::txtCompany, "Analytical Engines Ltd");
        model.SetText(DetailsControl::txtAddress, "12 St James's Square\r\nLondon\r\nSW1Y 4JH");
        model.SetText(DetailsControl::txtEmail, "ada@example.com");
        model.SetText(DetailsControl::txtTelephone, "+44 20 7946 0000");
    }
    qt::PersonalDetailsDialog view(model);
    if (filled) {
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return false;
        // Focus is set once the window is exposed. The reason is the one a Tab key gives, which
        // some Qt controls treat specially, such as a line edit selecting its text.
        view.Control(DetailsControl::txtAddress)->setFocus(Qt::TabFocusReason);
    }
    return Save(view, path);
}

// The review dialog over a plan with files of every kind the host can bring, the second
// one unchecked and the first one shown.
bool Review(const QString& path) {
    // Declared before the generator and the dialog, so the folder is removed only after both are
    // gone.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // Creates missing parent folders and returns the full path. The file is closed when the lambda
    // returns, so callers can read it at once.
    auto write = [&](const QString& name, const QByteArray& content) {
        const QString file = dir.filePath(name);
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return file.toStdString();
    };
    QByteArray log;
    for (int i = 0; i < 400; ++i) {
        // The digit after "09:1" is i % 10, so page 17 is stamped 09:17:02.
        log += QByteArrayLiteral("2026-12-24 09:1") + QByteArray::number(i % 10) +
               QByteArrayLiteral(":02 INFO  [ledger.report] page ") + QByteArray::number(i) +
               QByteArrayLiteral(" printed\n");
    }
    // Starting from a copy of the current settings keeps the registry store that main chose.
    Settings settings = CurrentSettings();
    settings.fixed_drives = dir.filePath(QStringLiteral("fixed")).toStdString();
    settings.ram_drives = "";
    settings.user_appdata = dir.filePath(QStringLiteral("appdata")).toStdString();
    settings.common_appdata = dir.filePath(QStringLiteral("common")).toStdString();
    settings.temp_dir = folder.path().toStdString();
    SetCurrentSettings(settings);
    write(QStringLiteral("fixed/ledger.20261224.log"), log);
    write(QStringLiteral("fixed/DebugFiles/report.dbg"), QByteArray(90000, '\x5a'));
    write(QStringLiteral("appdata/Tarnwell/ledger.ini"), "[window]\nwidth=640\n");

    SupportFileGenerator generator;
    generator.SupportUserInfo()->SetContactName("Ada Lovelace");
    generator.SupportUserInfo()->SetEmail("ada@example.com");
    generator.SetEmailSubject("Reports stop printing after the update");
    // The first 4000 bytes hold 69 whole lines (10 of 57 bytes, 59 of 58) and the start of the
    // next.
    const std::string added = write(QStringLiteral("in/print-queue.log"), log.left(4000));
    generator.AddFile(added);
    generator.AddFile(write(QStringLiteral("in/printers.xml"), "<printers><printer name=\"Office\"/></printers>\n"));
    qt::ReviewDialog dialog(generator);
    // Writing the same bytes to the same name leaves the file as it was; the call is here for the
    // path, by which SetIncluded finds the entry.
    dialog.SetIncluded(write(QStringLiteral("in/printers.xml"), "<printers><printer name=\"Office\"/></printers>\n"), false);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return false;
    // Group 0 is the information text, so this is the first file added, print-queue.log.
    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(1)->child(0));
    return Save(dialog, path);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable when the application object is built, so it has to be set before
    // that. A value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    // A store of its own, so the screenshots show the same details everywhere.
    QTemporaryDir store;
    Settings settings = CurrentSettings();
    settings.registry = QDir(store.path()).filePath(QStringLiteral("registry.sqlite3")).toStdString();
    SetCurrentSettings(settings);

    // QFontInfo tells which font is really used, so a substitute for a missing font shows up in
    // the output.
    const QFontInfo font(qt::PersonalDetailsDialog::DialogFont());
    std::printf("dialog font: %s %.2f pt\n", qPrintable(font.family()), font.pointSizeF());

    bool ok = true;
    // &= does not short-circuit, so the remaining images are still made after one has failed.
    ok &= Dialog(out + "/details-empty-need-email-false.png", false);
    ok &= Dialog(out + "/details-empty-need-email-true.png", true);

    ok &= Dialog(out + "/details-filled-need-email-true.png", true, true);

    // The component's widget, and its images, enlarged so the pixels can be seen.
    qt::SupportFileGeneratorWidget widget;
    widget.Generator().InitNew();
    QImage face(widget.size() * widget.devicePixelRatio(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; transparent ones let the sheet's colour show wherever
    // the face paints nothing.
    face.fill(Qt::transparent);
    {
        QPainter p(&face);
        qt::SupportFileGeneratorWidget::PaintFace(p, face.size(), widget.palette());
    }
    // The sheet is 136 by 40 source pixels, each drawn as an 8 by 8 block.
    QImage sheet(8 * 136, 8 * 40, QImage::Format_ARGB32);
    sheet.fill(QColor(40, 60, 120));  // a colour of neither the face nor the edge
    {
        QPainter p(&sheet);
        QImage face40(40, 40, QImage::Format_ARGB32);
        face40.fill(Qt::transparent);
        QPainter q(&face40);
        qt::SupportFileGeneratorWidget::PaintFace(q, QSize(40, 40), widget.palette());
        // The painter has to be finished with face40 before that image is drawn onto the sheet.
        q.end();
        // x counts source pixels: 36 lands at 288 on the sheet. QPainter does not smooth scaled
        // images by default, so the pixels stay sharp blocks.
        const auto put = [&](const QImage& img, int x) {
            p.drawImage(QRect(x * 8, 0, img.width() * 8, img.height() * 8), img);
        };
        put(face, 0);
        // Gaps of 4 pixels throughout: 32 + 4 = 36, 36 + 40 + 4 = 80, 80 + 16 + 4 = 100, and 100 +
        // 32 leaves 4 at the right.
        put(face40, 40 - 4);
        put(qt::SupportFileGeneratorWidget::IconPixmap(16).toImage(), 80);
        put(qt::SupportFileGeneratorWidget::IconPixmap(32).toImage(), 80 + 20);
    }
    const QString sheet_path = out + "/widget-32px-40px-icons-x8.png";
    const bool sheet_ok = sheet.save(sheet_path);
    std::printf("%s %s\n", sheet_ok ? "wrote" : "FAILED", qPrintable(sheet_path));
    ok &= sheet_ok;
    // Comes last because it replaces the current settings with ones that point into a folder it
    // deletes on return.
    ok &= Review(out + "/review-dialog.png");
    return ok ? 0 : 1;
}
