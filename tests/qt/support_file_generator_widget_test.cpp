/*
 * Checks the component's widget as it is laid out and as it is drawn: its fixed size, the
 * two-pixel edge around its face, its icons, and the component it carries. Two of the tests show a
 * window and wait until it is exposed before they measure; the face and icon tests work on images
 * without any window. ExpectBumpEdge serves both ways of painting, so a grabbed window and a
 * directly painted image are held to the same edge.
 */
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <set>

#include "support/test_env.h"
#include "twsupport/qt/twsupport_qt.h"

namespace twsupport::qt {
namespace {

using Widget = SupportFileGeneratorWidget;

// Device pixels of the fixed size on the screen the test runs on; the 120 dpi runs say
// what they expect through TWSUPPORT_TEST_EXPECT_PIXELS.
int ExpectedPixels() {
    const QByteArray expect = qgetenv("TWSUPPORT_TEST_EXPECT_PIXELS");
    // Unset and empty both mean the 32 pixels of a 96 dpi screen.
    return expect.isEmpty() ? 32 : expect.toInt();
}

// The bump edge around (0, 0, w, h): outer light at the top and left and dark at the bottom
// and right, inner the other way round.
void ExpectBumpEdge(const QImage& image, const QPalette& palette) {
    // The dark sides own the shared corners. With w = 32 the top is light for x = 0 to 30 and (31,
    // 0) is dark; the inner top is dark for x = 1 to 29 and (30, 1) is light.
    const int w = image.width(), h = image.height();
    // As 8-bit colours: the palette holds 16 bits a channel, the image 8.
    const QRgb light = palette.color(QPalette::Light).rgb();
    const QRgb dark = palette.color(QPalette::Dark).rgb();
    // QColor::rgb() is opaque, so the pixel's alpha is forced to 255 to make the two comparable.
    const auto at = [&image](int x, int y) { return image.pixel(x, y) | 0xFF000000u; };
    // With equal colours the checks below could not tell one side of the edge from the other.
    ASSERT_NE(light, dark);
    for (int x = 0; x < w - 1; ++x) EXPECT_EQ(at(x, 0), light) << "top, x=" << x;
    for (int y = 0; y < h - 1; ++y) EXPECT_EQ(at(0, y), light) << "left, y=" << y;
    for (int x = 0; x < w; ++x) EXPECT_EQ(at(x, h - 1), dark) << "bottom, x=" << x;
    for (int y = 0; y < h; ++y) EXPECT_EQ(at(w - 1, y), dark) << "right, y=" << y;
    for (int x = 1; x < w - 2; ++x) EXPECT_EQ(at(x, 1), dark) << "inner top, x=" << x;
    for (int y = 1; y < h - 2; ++y) EXPECT_EQ(at(1, y), dark) << "inner left, y=" << y;
    for (int x = 1; x < w - 1; ++x) EXPECT_EQ(at(x, h - 2), light) << "inner bottom";
    for (int y = 1; y < h - 1; ++y) EXPECT_EQ(at(w - 2, y), light) << "inner right";
    // Inside the edge is the face, not more edge.
    EXPECT_NE(at(2, 2), dark);
}

class WidgetTest : public test::EnvTest {};

TEST_F(WidgetTest, KeepsItsFixedSizeAfterAResize) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* widget = new Widget;
    layout->addWidget(widget);
    form.resize(300, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const double ratio = widget->devicePixelRatioF();
    // Widget sizes are in logical pixels: 40 device pixels at a ratio of 1.25 are 32 logical ones,
    // and at a ratio of 1 they stay 40.
    const QSize expected(qRound(ExpectedPixels() / ratio), qRound(ExpectedPixels() / ratio));
    EXPECT_EQ(widget->size(), expected);
    widget->resize(100, 50);  // a designer dragging its corner
    // A layout may answer a resize through posted events, so these run before the size is read
    // again.
    QApplication::processEvents();
    EXPECT_EQ(widget->size(), expected);
    widget->setGeometry(10, 10, 64, 64);
    QApplication::processEvents();
    EXPECT_EQ(widget->size(), expected);
    form.resize(600, 600);  // the layout stretching it
    QApplication::processEvents();
    EXPECT_EQ(widget->size(), expected);
}

TEST_F(WidgetTest, PaintsTheBumpEdgeOnEveryPaint) {
    Widget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // The second round follows an update, so an edge drawn only on the first paint would be
    // caught.
    for (int paint = 0; paint < 2; ++paint) {
        SCOPED_TRACE(paint);
        const QImage image = widget.grab().toImage();
        ASSERT_EQ(image.size(), QSize(ExpectedPixels(), ExpectedPixels()));
        ExpectBumpEdge(image, widget.palette());
        widget.update();
        QApplication::processEvents();
    }
}

TEST(WidgetFace, SizeAndEdgeAtTwoResolutions) {
    struct Case {
        double dpi;
        int pixels;
    };
    // The size grows with the resolution: 32 * 120 / 96 = 40 and 32 * 144 / 96 = 48.
    for (const Case c : {Case{96, 32}, Case{120, 40}, Case{144, 48}}) {
        SCOPED_TRACE(c.dpi);
        const QSize size = Widget::DevicePixelSize(c.dpi, c.dpi);
        ASSERT_EQ(size, QSize(c.pixels, c.pixels));
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Widget::PaintFace(painter, size, QApplication::palette());
        painter.end();
        ExpectBumpEdge(image, QApplication::palette());
    }
    // Each axis is scaled by its own resolution.
    EXPECT_EQ(Widget::DevicePixelSize(96, 120), QSize(32, 40));
}

TEST(WidgetIcon, ThirtyTwoAndSixteenPixelsInSixteenColours) {
    const QIcon icon = Widget::Icon();
    const auto sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    // qRgb gives opaque values, so lookups in this set need an alpha of 255.
    const std::set<QRgb> vga = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    for (const int size : {16, 32}) {
        SCOPED_TRACE(size);
        // ARGB32 is not premultiplied, so the colours read below are the plain ones whatever
        // format the pixmap had.
        const QImage image = Widget::IconPixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        std::set<QRgb> used;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb px = image.pixel(x, y);
                // Fully transparent pixels are background, and their colour does not count.
                if (qAlpha(px) == 0) continue;
                // Partial alpha would mean smoothed outlines, which a sixteen-colour drawing
                // cannot have.
                EXPECT_EQ(qAlpha(px), 255);
                EXPECT_TRUE(vga.count(px | 0xFF000000u)) << std::hex << px;
                used.insert(px);
            }
        }
        EXPECT_GE(used.size(), 4u);  // a drawing, not a blot
    }
}

TEST_F(WidgetTest, HoldsAWorkingComponent) {
    QWidget form;
    // The form is the widget's parent and deletes it.
    auto* widget = new Widget(&form);
    // InitNew runs first because the subject checked next is the one a newly initialised component
    // has.
    widget->Generator().InitNew();
    EXPECT_EQ(widget->Generator().EmailSubject(), "New Support File");
    // Its windows open over the form it sits on.
    EXPECT_EQ(widget->UserInterface().Parent(), &form);
}

}  // namespace
}  // namespace twsupport::qt
