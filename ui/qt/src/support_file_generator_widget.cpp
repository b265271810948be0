#include "twsupport/qt/support_file_generator_widget.h"

#include <QImage>
#include <algorithm>
#include <QPainter>
#include <QResizeEvent>

#include "twsupport/personal_details.h"
#include "twsupport/qt/qt_event_loop.h"
#include "twsupport/qt/qt_user_interface.h"

namespace twsupport::qt {
namespace {

// The colours of the image, all from the 16 of the VGA palette.
const QColor kBlack(0, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kOlive(128, 128, 0);
const QColor kSilver(192, 192, 192);
const QColor kGray(128, 128, 128);
const QColor kLime(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);

class PixelCanvas {
public:
    explicit PixelCanvas(int size) : image_(size, size, QImage::Format_ARGB32) {
        image_.fill(Qt::transparent);
    }
    void Set(int x, int y, const QColor& c) {
        if (x >= 0 && y >= 0 && x < image_.width() && y < image_.height()) image_.setPixelColor(x, y, c);
    }
    // Corners inclusive.
    void Fill(int x0, int y0, int x1, int y1, const QColor& c) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
        }
    }
    void Frame(int x0, int y0, int x1, int y1, const QColor& c) {
        Fill(x0, y0, x1, y0, c);
        Fill(x0, y1, x1, y1, c);
        Fill(x0, y0, x0, y1, c);
        Fill(x1, y0, x1, y1, c);
    }
    QImage Take() { return std::move(image_); }

private:
    QImage image_;
};

// A support file: a page with a zip fastener down its middle and an arrow that sends it.
// The 32-pixel image is the 16-pixel drawing at twice the scale.
QImage DrawIcon(int size) {
    const int s = size >= 32 ? 2 : 1;
    PixelCanvas c(16 * s);
    const auto px = [s](int v) { return v * s; };
    const auto end = [s](int v) { return v * s + s - 1; };

    // The page, its top right corner folded down.
    const int left = px(2), top = px(1), right = end(12), bottom = end(14);
    const int fold = px(3);
    c.Fill(left, top, right, bottom, kWhite);
    c.Frame(left, top, right, bottom, kBlack);
    for (int i = 0; i <= fold; ++i) {
        for (int x = right - fold + i + 1; x <= right; ++x) c.Set(x, top + i, Qt::transparent);
        for (int x = right - fold + 1; x < right - fold + i; ++x) c.Set(x, top + i, kSilver);
        c.Set(right - fold + i, top + i, kBlack);  // the fold's diagonal
        c.Set(right - fold, top + i, kBlack);      // the flap's left side
    }
    c.Fill(right - fold, top + fold, right, top + fold, kBlack);  // the flap's bottom

    // The fastener: teeth to the left and right of the middle in turn, then the pull.
    const int mid = px(7);
    for (int row = 2; row <= 9; ++row) {
        const int x = row % 2 == 0 ? mid - s : mid;
        c.Fill(x, px(row), x + s - 1, end(row), kGray);
    }
    c.Fill(mid - s, px(10), mid + s - 1, end(11), kYellow);
    c.Frame(mid - s, px(10), mid + s - 1, end(11), kOlive);

    // The arrow, pointing right, over the page's lower right corner, outlined in black.
    const int ay0 = px(12), ay1 = end(12);  // the shaft's rows
    const int shaft_from = px(8), head_from = px(12);
    const int half = px(3);
    c.Fill(shaft_from - 1, ay0 - 1, head_from, ay1 + 1, kBlack);
    for (int i = 0; i <= half + 1; ++i) {
        c.Fill(head_from + i, ay0 - half - 1 + i, head_from + i, ay1 + half + 1 - i, kBlack);
    }
    c.Fill(shaft_from, ay0, head_from, ay1, kGreen);
    for (int i = 0; i < half; ++i) {
        c.Fill(head_from + i, ay0 - half + i + 1, head_from + i, ay1 + half - i - 1,
               i == 0 ? kGreen : kLime);
    }
    return c.Take();
}

}  // namespace

SupportFileGeneratorWidget::SupportFileGeneratorWidget(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<QtUserInterface>(this)),
      loop_(std::make_unique<QtEventLoop>()),
      generator_(std::make_unique<SupportFileGenerator>(HostServices{ui_.get(), loop_.get()})) {
    setToolTip(QStringLiteral("SupportFileGenerator"));
    setWindowIcon(Icon());
    setFocusPolicy(Qt::NoFocus);
    ApplyFixedSize();
}

SupportFileGeneratorWidget::~SupportFileGeneratorWidget() {
    // The component goes first: its clean-up may still use the loop and the user interface.
    generator_.reset();
    loop_.reset();
    ui_.reset();
}

QSize SupportFileGeneratorWidget::DevicePixelSize(double dots_per_inch_x, double dots_per_inch_y) {
    return QSize(TwipsToPixels(kSizeTwips, dots_per_inch_x), TwipsToPixels(kSizeTwips, dots_per_inch_y));
}

void SupportFileGeneratorWidget::PaintFace(QPainter& painter, QSize device_pixels,
                                           const QPalette& palette) {
    const int w = device_pixels.width();
    const int h = device_pixels.height();
    if (w <= 0 || h <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(QRect(0, 0, w, h), palette.color(QPalette::Button));

    // The image, centred inside the edge, at the largest of its sizes that fits.
    const int inside = std::min(w, h) - 4;
    const int icon = inside >= 32 ? 32 : 16;
    if (inside >= 16) {
        painter.drawImage(QPoint((w - icon) / 2, (h - icon) / 2), DrawIcon(icon));
    }

    // The bump edge: the outer edge raised, the inner edge sunken.
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const auto line = [&](int x0, int y0, int x1, int y1, const QColor& c) {
        painter.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), c);
    };
    // Outer: light at the top and left, dark at the bottom and right.
    line(0, 0, w - 2, 0, light);
    line(0, 0, 0, h - 2, light);
    line(0, h - 1, w - 1, h - 1, dark);
    line(w - 1, 0, w - 1, h - 1, dark);
    if (w >= 4 && h >= 4) {
        // Inner: dark at the top and left, light at the bottom and right.
        line(1, 1, w - 3, 1, dark);
        line(1, 1, 1, h - 3, dark);
        line(1, h - 2, w - 2, h - 2, light);
        line(w - 2, 1, w - 2, h - 2, light);
    }
    painter.restore();
}

QPixmap SupportFileGeneratorWidget::IconPixmap(int size) {
    return QPixmap::fromImage(DrawIcon(size >= 32 ? 32 : 16));
}

QIcon SupportFileGeneratorWidget::Icon() {
    QIcon icon;
    icon.addPixmap(IconPixmap(16));
    icon.addPixmap(IconPixmap(32));
    return icon;
}

double SupportFileGeneratorWidget::DotsPerInchX() const { return logicalDpiX() * devicePixelRatioF(); }
double SupportFileGeneratorWidget::DotsPerInchY() const { return logicalDpiY() * devicePixelRatioF(); }

QSize SupportFileGeneratorWidget::LogicalSize() const {
    const QSize device = DevicePixelSize(DotsPerInchX(), DotsPerInchY());
    const double ratio = devicePixelRatioF();
    return QSize(qRound(device.width() / ratio), qRound(device.height() / ratio));
}

void SupportFileGeneratorWidget::ApplyFixedSize() {
    const QSize size = LogicalSize();
    if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
    if (this->size() != size) resize(size);
}

QSize SupportFileGeneratorWidget::sizeHint() const { return LogicalSize(); }
QSize SupportFileGeneratorWidget::minimumSizeHint() const { return LogicalSize(); }

void SupportFileGeneratorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    painter.scale(1.0 / ratio, 1.0 / ratio);  // draw in device pixels, so the edge is crisp
    PaintFace(painter, DevicePixelSize(DotsPerInchX(), DotsPerInchY()), palette());
    if (size() != LogicalSize()) {
        // The resolution changed under us (another screen): take the new size soon.
        QMetaObject::invokeMethod(this, [this] { ApplyFixedSize(); }, Qt::QueuedConnection);
    }
}

void SupportFileGeneratorWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size() != LogicalSize()) ApplyFixedSize();
}

void SupportFileGeneratorWidget::showEvent(QShowEvent* event) {
    ApplyFixedSize();
    QWidget::showEvent(event);
}

}  // namespace twsupport::qt
