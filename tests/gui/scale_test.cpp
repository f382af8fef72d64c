// The window on a desktop scaled by two: its pictures are drawn with the screen's pixels, not enlarged from
// half as many, and its layout stays as it is in the window's units. A program of its own: the scale is fixed
// when the application starts.

#include "gui/artwork.h"
#include "gui/exit_confirm_window.h"
#include "navbar/nav_bar.h"
#include "support/window_fixture.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>

// Readable failures: sizes and rectangles print as their numbers.
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "x" << size.height();
}
void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

using namespace quillop;
using namespace quillop::testing;

namespace {

class ScaleTest : public WindowFixture {
protected:
    void SetUp() override {
        qputenv("QT_SCALE_FACTOR", "2");
        WindowFixture::SetUp();
    }
};

// The part of `image` above `units` of its height lighter than the bar's colour around it: the white picture of
// a button, above its caption.
QRect lightPart(const QImage& image, int units) {
    QRect part;
    const int rows = std::min(image.height(), qRound(units * image.devicePixelRatio()));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 235 && c.green() > 235 && c.blue() > 235) {
                part |= QRect(x, y, 1, 1);
            }
        }
    }
    return part;
}

TEST_F(ScaleTest, PicturesHaveTwiceThePixelsAndTheLayoutStays) {
    startSandbox();
    startWindow();
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    EXPECT_EQ(window->devicePixelRatioF(), 2.0);

    // The bar's memory image is built with the screen's pixels.
    auto* bar = window->findChild<navbar::NavBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->grab().size(), bar->size() * 2);
    const QImage& image = bar->memoryImage();
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.size(), bar->barSize() * 2);

    // A button's picture covers twice the pixels each way of the same button drawn at one pixel a unit, so it is
    // drawn from the picture itself rather than enlarged. The caption starts 40 units down.
    constexpr int kAboveCaption = 40;
    const QRect box = bar->itemRectangle(2).toAlignedRect();
    auto drawButton = [&](qreal ratio) {
        QImage button(box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        button.setDevicePixelRatio(ratio);
        button.fill(QColor(179, 71, 24));
        QPainter painter(&button);
        painter.translate(-box.topLeft());
        bar->DrawItem(2, &painter, true, false, false);
        return lightPart(button, kAboveCaption);
    };
    const QRect single = drawButton(1.0);
    const QRect doubled = drawButton(2.0);
    ASSERT_FALSE(single.isEmpty());
    EXPECT_NEAR(doubled.width(), 2 * single.width(), 3);
    EXPECT_NEAR(doubled.height(), 2 * single.height(), 3);
    // The bar's own image holds the same light part as a button drawn at two pixels a unit.
    QImage inBar = image.copy(QRect(box.topLeft() * 2, box.size() * 2));
    inBar.setDevicePixelRatio(2);
    EXPECT_EQ(lightPart(inBar, kAboveCaption), doubled);

    // The exit question's icon, and the other pictures, likewise.
    const QPixmap icon = gui::exitIcon();
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_EQ(icon.size(), QSize(96, 96));
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(48, 48));
    gui::ExitConfirmWindow confirm(window.get());
    int iconLabels = 0;
    for (QLabel* label : confirm.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            ++iconLabels;
            EXPECT_EQ(label->pixmap().size(), QSize(96, 96));
        }
    }
    EXPECT_EQ(iconLabels, 1);
    EXPECT_EQ(gui::bannerPicture(2).size(), QSize(1408, 76));
    EXPECT_EQ(gui::splashPicture().size(), QSize(920, 560));

    // The layout is the same in the window's units; a shot of it has twice the pixels.
    EXPECT_EQ(window->size(), QSize(703, 595));
    EXPECT_EQ(window->pageControl()->geometry(), QRect(-3, 107, 702, 466));
    EXPECT_EQ(child<QPushButton>("startButton")->geometry(), QRect(579, 139, 91, 30));
    EXPECT_EQ(window->grab().size(), QSize(1406, 1190));
}

} // namespace
