#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>

#include "twsupport/qt/export.h"
#include "twsupport/support_file_generator.h"

namespace twsupport::qt {

class QtEventLoop;
class QtUserInterface;

// The component as a host places it on a form: a square of 480 by 480 twips (32 pixels at
// 96 dots per inch) that snaps back to that size whenever it is resized, showing the
// component's image inside the bump edge. It holds its SupportFileGenerator, which shows
// its windows through a QtUserInterface over this widget's window and runs its background
// work on a QtEventLoop. The host calls InitNew() or Load() on Generator() as for any
// component it places.
class TWSUPPORT_QT_API SupportFileGeneratorWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSizeTwips = 480;

    explicit SupportFileGeneratorWidget(QWidget* parent = nullptr);
    ~SupportFileGeneratorWidget() override;

    SupportFileGenerator& Generator() { return *generator_; }
    QtUserInterface& UserInterface() { return *ui_; }
    QtEventLoop& Loop() { return *loop_; }

    // The fixed size in device pixels at a resolution in dots per inch: 480 twips divided
    // by the twips per pixel, a half going to the even neighbour.
    static QSize DevicePixelSize(double dots_per_inch_x, double dots_per_inch_y);
    // Paints the face in device pixels: the image, then the bump edge (outer edge raised,
    // inner edge sunken) around the rectangle from (0, 0) to `device_pixels`.
    static void PaintFace(QPainter& painter, QSize device_pixels, const QPalette& palette);
    // The component's image, 32 and 16 pixels in the 16 colours of the VGA palette.
    static QPixmap IconPixmap(int size);
    static QIcon Icon();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double DotsPerInchX() const;
    double DotsPerInchY() const;
    QSize LogicalSize() const;
    void ApplyFixedSize();

    std::unique_ptr<QtUserInterface> ui_;
    std::unique_ptr<QtEventLoop> loop_;
    std::unique_ptr<SupportFileGenerator> generator_;
};

}  // namespace twsupport::qt
