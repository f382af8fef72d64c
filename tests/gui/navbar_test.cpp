/*
 * Drives a real navigation bar without a visible display: synthetic mouse and tooltip events go
 * in, and the tests check the order of button redraws, the handler calls, the selection and the
 * pixels of the bar's memory image. A subclass of the bar records the virtual drawing calls and
 * passes them on, so what is counted is also really drawn. The fixture builds a bar of seven
 * buttons inside a host widget, paints it once and then empties the records, so a test starts from
 * a finished image and an empty log. One fixture variant repeats a redraw check for four overlay
 * modes. The button pictures are also checked on their own, as PNG data.
 */
#include "navbar/nav_bar.h"
#include "navbar/nav_geometry.h"
#include "navbar/nav_pictures.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quillop::testing {
namespace {

using navbar::NavBar;
using navbar::NavItem;

// gtest_main owns main(): the application object comes with the first test and lives to the end.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt picks its platform plugin when the application object is constructed, so the variable
        // has to be set before that. A value already in the environment wins, which lets the tests
        // run on a real display.
        if (!std::getenv("QT_QPA_PLATFORM")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // QApplication takes argc by reference and keeps using argv, so both must live as long as
        // the application; locals on the stack would dangle after this method returns.
        static int argc = 1;
        static char name[] = "gui_navbar_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application while main() is still running, after the tests, rather than during
    // static destruction.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registration happens during static initialization, before gtest_main runs the tests. googletest
// takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// One call of DrawItem with its arguments. Tests compare whole vectors of these, so a missing,
// extra or reordered redraw fails as well as a wrong flag.
struct Draw {
    int n;
    bool fullRepaint;
    bool hover;
    bool pressed;
    bool operator==(const Draw&) const = default;
};

// Found by googletest through argument-dependent lookup, so it has to stay in the same namespace
// as Draw. A hovered second button prints as {2 hover}.
void PrintTo(const Draw& d, std::ostream* os) {
    *os << "{" << d.n << (d.fullRepaint ? " full" : "") << (d.hover ? " hover" : "") << (d.pressed ? " pressed" : "")
        << "}";
}

// This helper and the two after it leave fullRepaint false: they stand for the redraw of a single
// button, not for a button drawn as part of a rebuild.
constexpr Draw plain(int n) {
    return {n, false, false, false};
}
constexpr Draw hovered(int n) {
    return {n, false, true, false};
}
constexpr Draw pressed(int n) {
    return {n, false, false, true};
}

// Notes every button drawn, every image rebuild and every rectangle sent to the screen.
class RecordingBar : public NavBar {
public:
    using NavBar::NavBar;

    // Records first and then forwards. Without the base call the memory image would stay unpainted
    // and the pixel tests would have nothing to look at.
    void DrawItem(int n, QPainter* painter, bool fullRepaint, bool hover, bool pressed) override {
        draws.push_back({n, fullRepaint, hover, pressed});
        NavBar::DrawItem(n, painter, fullRepaint, hover, pressed);
    }
    void RepaintAll() override {
        ++rebuilds;
        NavBar::RepaintAll();
    }
    void CopyToWindow(const QRect& rect) override {
        copies.push_back(rect);
        NavBar::CopyToWindow(rect);
    }
    // Empties the log but leaves the bar's hover, selection and image alone. The fixture's clicks
    // are not part of it and keep accumulating.
    void forget() {
        draws.clear();
        copies.clear();
        rebuilds = 0;
    }

    std::vector<Draw> draws;
    std::vector<QRect> copies;
    int rebuilds = 0;
};

// The same 179, 71, 24 appears as literal numbers in the pixel tests; change them together.
const QColor kBackground(179, 71, 24);

NavItem button(const QString& caption, const QByteArray& picture = {}, const QString& tip = {}) {
    NavItem item;
    item.caption = caption;
    item.picture = picture;
    item.tip = tip;
    return item;
}
// Entry i goes with picture i + 1, because the pictures and the bar's buttons count from one.
const char* const kCaptions[] = {"开始页面", "单个采集", "列表采集", "店铺采集", "下载配置", "使用帮助", "退出系统"};

// Button n of the window's bar spans [5 + 70 (n - 1), 70 n).
double middleOf(int n) {
    // Half of the 65 wide button, rounded down. For n = 2 this gives 5 + 70 + 32 = 107, well
    // inside the span from 75 to 140.
    return 5 + 70 * (n - 1) + 32;
}

QImage region(const QImage& image, int n) {
    return image.copy(5 + 70 * (n - 1), 0, 65, 58);
}

::testing::AssertionResult near(QRgb actual, int r, int g, int b) {
    // One step of difference per channel is let through for rounding. Alpha is not looked at, so a
    // test that cares about opacity has to check it separately.
    if (std::abs(qRed(actual) - r) <= 1 && std::abs(qGreen(actual) - g) <= 1 && std::abs(qBlue(actual) - b) <= 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << qRed(actual) << "," << qGreen(actual) << "," << qBlue(actual)
                                         << ") want (" << r << "," << g << "," << b << ")";
}

// `tolerance` allows the last-bit differences gradients show when filled over a part instead of the whole.
::testing::AssertionResult sameImage(const QImage& actual, const QImage& expected, int tolerance = 0) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    // Both sides are brought to one format first, so images stored differently, such as a grabbed
    // pixmap and the memory image, compare by colour alone.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    QPoint first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The tolerance covers the three colour channels; alpha has to match exactly.
            const bool close = std::abs(qRed(p) - qRed(q)) <= tolerance &&
                               std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
                               std::abs(qBlue(p) - qBlue(q)) <= tolerance && qAlpha(p) == qAlpha(q);
            // The increment is reached only for a differing pixel, and the old value is zero just
            // for the first of them, so this counts all differences and remembers where they
            // begin.
            if (!close && differing++ == 0) {
                first = QPoint(x, y);
            }
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differing << " pixels differ, first at (" << first.x() << "," << first.y()
                                         << "): " << std::hex << a.pixel(first) << " instead of " << b.pixel(first);
}

// The bar as the main window sets it up, on a 736 by 64 strip.
class NavBarTest : public ::testing::Test {
protected:
    void SetUp() override { build(false, 0); }

    // May be called again within a test: assigning a new host destroys the old one together with
    // its bar, so pointers to the former bar become invalid. The recorded clicks are kept.
    void build(bool overlay, int overlayMode) {
        host = std::make_unique<QWidget>();
        host->resize(736, 64);
        // The host owns the bar as its Qt parent, hence the plain pointer and no delete.
        bar = new RecordingBar(host.get());
        bar->setGeometry(0, 0, 736, 64);
        bar->Attach(65, 58, QColor(255, 255, 255), kBackground, overlay, overlayMode, true);
        // Also notes whether the bar already counts the button as selected while the handler runs,
        // which shows the order of the two steps.
        bar->SetClickHandler([this](int n) {
            clicks.push_back(n);
            selectedDuringHandler.push_back(bar->IsSelected(n));
        });
        for (int i = 0; i < 7; ++i) {
            // The number passed decides where the separator stands, not the moment of the call: 5
            // puts it at x = 352, in the gap between button five, ending at 350, and button six,
            // starting at 355.
            if (i == 2) {
                bar->AddSeparator(5);
            }
            bar->AddItem(button(QString::fromUtf8(kCaptions[i]), navbar::navigationPicture(i + 1)));
        }
        host->show();
        // The first paint draws every button in full. It has to come before forget(), or those
        // draws would show up in the tests' expectations.
        paint();
        bar->forget();
    }

    void paint() {
        // repaint() paints at once instead of queueing an update; the event loop then handles
        // whatever else is pending.
        bar->repaint();
        QCoreApplication::processEvents();
    }

    // sendEvent delivers before it returns, so tests can check results on the next line. `held` is
    // the button state after the event: the left button for a press, none for its release.
    void send(QEvent::Type type, double x, double y, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(x, y), bar->mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &event);
    }
    // A move has no button of its own; a drag is expressed by passing the left button in `held`.
    void moveTo(double x, double y = 30, Qt::MouseButtons held = Qt::NoButton) {
        send(QEvent::MouseMove, x, y, Qt::NoButton, held);
    }
    void press(double x, double y = 30) { send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton); }
    void release(double x, double y = 30) { send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton); }
    // The move comes first so that the button is hovered before it is pressed, as with a real
    // pointer. The log therefore also holds the hover redraw.
    void clickAt(double x) {
        moveTo(x);
        press(x);
        release(x);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(bar, &event);
    }

    std::unique_ptr<QWidget> host;
    RecordingBar* bar = nullptr;
    std::vector<int> clicks;
    // Runs parallel to `clicks` as long as the handler from build() is in place; a test that
    // installs its own handler fills only `clicks`.
    std::vector<bool> selectedDuringHandler;
};

TEST_F(NavBarTest, ButtonsLieAfterFivePixelGaps) {
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(bar->itemRectangle(n), QRectF(5 + 70 * (n - 1), 0, 65, 58)) << n;
    }
    // Button five ends at 5 * 70 = 350, and the line lies two units into the five unit gap after
    // it.
    EXPECT_EQ(navbar::separatorX(5, 65), 352);
    EXPECT_EQ(bar->barSize(), QSize(736, 64));
}

TEST_F(NavBarTest, HitTestIsStrictAtGapEdges) {
    const struct {
        const char* name;
        double x;
        int expected;
    } rows[] = {
        {"before the first gap", -1, 0},
        {"in the first gap", 2, 0},
        {"on the first left edge", 5, 0},
        {"a hair inside the left edge", 5.00000001, 0},
        {"just inside the first", 5.001, 1},
        {"last pixel of the first", 69, 1},
        {"a hair inside the right edge", 69.99999999, 0},
        {"on the first right edge", 70, 0},
        {"in the gap before the second", 72, 0},
        {"on the second left edge", 75, 0},
        {"inside the second", 76, 2},
        {"on the separator", 352, 0},
        {"inside the last", 489, 7},
        {"on the last right edge", 490, 0},
        {"beyond the last button", 600, 0},
        {"at the bar's right end", 735, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bar->hitTest(row.x), row.expected);
        // The same position goes through the event path too, so hover tracking has to agree with
        // the direct hit test. Positions are passed as doubles, which keeps the tiny offsets
        // intact.
        moveTo(row.x);
        EXPECT_EQ(bar->hovered(), row.expected);
    }
}

TEST_F(NavBarTest, GapsAndTheSpaceBeyondTheButtonsHighlightAndReportNothing) {
    for (double x : {2.0, 72.0, 352.0, 490.0, 600.0}) {
        SCOPED_TRACE(x);
        moveTo(x);
        press(x);
        release(x);
        EXPECT_TRUE(bar->draws.empty());
        EXPECT_TRUE(clicks.empty());
        // Button one is selected from the start because the fixture attaches the bar in radio
        // mode.
        EXPECT_EQ(bar->selectedItem(), 1);
    }
}

TEST_F(NavBarTest, ReleaseOverTheCurrentPageRedrawsItWithoutSwitching) {
    moveTo(middleOf(1));
    press(middleOf(1));
    bar->forget();
    release(middleOf(1));
    // The release draws the button plain, not hovered, although the pointer is still over it.
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(1)}));
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(bar->IsSelected(1));
}

TEST_F(NavBarTest, PressOverOneAndReleaseOverAnotherSelectsTheSecond) {
    moveTo(middleOf(2));
    bar->forget();
    press(middleOf(2));
    EXPECT_EQ(bar->draws, (std::vector<Draw>{pressed(2)}));
    moveTo(middleOf(3), 30, Qt::LeftButton);
    release(middleOf(3));
    // The log still starts with the press checked above. The drag then adds plain(2) and
    // hovered(3), and the release adds plain(1), which loses the selection, before plain(3), which
    // gains it.
    EXPECT_EQ(bar->draws, (std::vector<Draw>{pressed(2), plain(2), hovered(3), plain(1), plain(3)}));
    EXPECT_EQ(clicks, (std::vector<int>{3}));
    EXPECT_EQ(bar->selectedItem(), 3);
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(bar->IsSelected(n), n == 3) << n;
    }
}

TEST_F(NavBarTest, ReleaseOutsideTheBarReportsNothing) {
    moveTo(middleOf(2));
    press(middleOf(2));
    bar->forget();
    // y = 80 lies below the 64 high bar. Qt keeps sending events to the widget where the press
    // began, so the bar does see such positions; the move already draws button two plain, and the
    // release adds no redraw.
    moveTo(middleOf(2), 80, Qt::LeftButton);
    release(middleOf(2), 80);
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(2)}));
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(bar->selectedItem(), 1);
}

TEST_F(NavBarTest, ExitIsTheSelectedButtonOnceClicked) {
    clickAt(middleOf(7));
    EXPECT_EQ(clicks, (std::vector<int>{7}));
    // The selection has moved before the handler is called, so a handler may rely on it.
    EXPECT_EQ(selectedDuringHandler, (std::vector<bool>{true}));
    EXPECT_EQ(bar->selectedItem(), 7);
    EXPECT_TRUE(bar->IsSelected(7));
    EXPECT_FALSE(bar->IsSelected(1));
}

TEST_F(NavBarTest, PointerMovesRedrawOnlyButtonsWhoseLookChanged) {
    moveTo(middleOf(2));
    EXPECT_EQ(bar->draws, (std::vector<Draw>{hovered(2)}));

    bar->forget();
    // All three positions lie between 75 and 140, inside button two, which is already highlighted.
    for (double x : {76.0, 100.0, 139.0}) {
        moveTo(x);
    }
    EXPECT_TRUE(bar->draws.empty()) << "within one button";
    EXPECT_TRUE(bar->copies.empty());

    moveTo(middleOf(3));
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(2), hovered(3)}));
    // One copy per redrawn button, limited to its own rectangle and in the same order as the
    // draws: the old button first, then the new one.
    EXPECT_EQ(bar->copies, (std::vector<QRect>{QRect(75, 0, 65, 58), QRect(145, 0, 65, 58)}));
    EXPECT_EQ(bar->rebuilds, 0);

    bar->forget();
    // 142 is in the gap between button two, ending at 140, and button three, starting at 145.
    moveTo(142);
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(3)})) << "into a gap";
    bar->forget();
    moveTo(middleOf(4));
    leave();
    EXPECT_EQ(bar->draws, (std::vector<Draw>{hovered(4), plain(4)}));
    EXPECT_EQ(bar->hovered(), 0);
    EXPECT_EQ(bar->lastHoverDrawn(), 0);
}

TEST_F(NavBarTest, PaintsCopyFromTheImageUntilInvalidated) {
    // Taken by value: QImage shares its pixels until one side is written to, so later drawing by
    // the bar does not alter this copy.
    const QImage plainLook = bar->memoryImage();
    moveTo(middleOf(2));
    paint();
    bar->forget();
    paint();
    EXPECT_EQ(bar->rebuilds, 0);
    EXPECT_TRUE(bar->draws.empty());
    EXPECT_FALSE(bar->copies.empty());
    EXPECT_NE(region(bar->memoryImage(), 2), region(plainLook, 2));

    // Only marks the image as stale; the rebuild happens in the next paint, which also clears the
    // mark.
    bar->Invalidate();
    EXPECT_TRUE(bar->isDirty());
    paint();
    EXPECT_EQ(bar->rebuilds, 1);
    std::vector<Draw> all;
    for (int n = 1; n <= 7; ++n) {
        // Full repaint is set and hover is not, even for button two, which the pointer is still
        // over.
        all.push_back({n, true, false, false});
    }
    EXPECT_EQ(bar->draws, all);
    EXPECT_FALSE(bar->isDirty());
    EXPECT_TRUE(sameImage(bar->memoryImage(), plainLook)) << "the highlighted button is rebuilt plain";

    bar->forget();
    // The bar still regards button two as hovered, so a move inside it is no change and draws
    // nothing. Leaving resets that, and coming back draws the highlight again.
    moveTo(middleOf(2) + 10);
    EXPECT_TRUE(bar->draws.empty()) << "plain until the pointer leaves and comes back";
    leave();
    moveTo(middleOf(2));
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(2), hovered(2)}));
    EXPECT_NE(region(bar->memoryImage(), 2), region(plainLook, 2));
}

TEST_F(NavBarTest, KnownPixelsOfTheRenderedImage) {
    // Converted to plain ARGB32 so that pixel() results can be compared with the listed colours.
    const QImage image = bar->memoryImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(736, 64));
    const struct {
        const char* name;
        QPoint at;
        int r, g, b;
    } rows[] = {
        {"first gap", {2, 30}, 179, 71, 24},
        {"gap after the first button", {72, 30}, 179, 71, 24},
        {"under the buttons", {30, 61}, 179, 71, 24},
        {"beyond the last button", {600, 30}, 179, 71, 24},
        {"separator", {352, 30}, 123, 49, 16},
        {"above the separator's start", {352, 2}, 179, 71, 24},
        {"selected button's outer outline", {5, 45}, 137, 54, 18},
        {"selected button's inner outline", {6, 45}, 203, 129, 96},
        {"plain button's edge", {75, 45}, 179, 71, 24},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(near(image.pixel(row.at), row.r, row.g, row.b)) << row.name;
        EXPECT_EQ(qAlpha(image.pixel(row.at)), 255) << row.name;
    }
    // grab() renders the widget through its paint code, so this ties what is shown to the memory
    // image.
    EXPECT_TRUE(sameImage(bar->grab().toImage(), image)) << "the screen shows the image";
}

TEST_F(NavBarTest, SeparatorBeyondTheLastButtonIsStillDrawn) {
    // There are seven buttons, so a separator numbered 9 has none beside it; drawing must not be
    // tied to the button count.
    bar->AddSeparator(9);
    bar->Invalidate();
    paint();
    EXPECT_TRUE(near(bar->memoryImage().pixel(navbar::separatorX(9, 65), 30), 123, 49, 16));
}

TEST_F(NavBarTest, MoveKeepsTheStoredSizeForWhatIsNotGiven) {
    bar->Move(3, 0);
    EXPECT_EQ(bar->geometry(), QRect(3, 0, 736, 64));
    EXPECT_EQ(bar->position(), QPoint(3, 0));
    // The height is left out and stays at 64. The new width makes the image stale, and it takes
    // the new size when painted.
    bar->Move(0, 0, 600);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 600, 64));
    EXPECT_TRUE(bar->isDirty());
    paint();
    EXPECT_EQ(bar->memoryImage().size(), QSize(600, 64));
}

TEST_F(NavBarTest, SelectItemMovesTheSelectionAndReports) {
    // Buttons count from one to seven, so 0 and 8 are just outside. They are refused without a
    // redraw.
    EXPECT_FALSE(bar->SelectItem(0, true));
    EXPECT_FALSE(bar->SelectItem(8, true));
    EXPECT_TRUE(bar->draws.empty());
    EXPECT_TRUE(bar->SelectItem(4, true));
    // The button losing the selection is redrawn before the one gaining it.
    EXPECT_EQ(bar->draws, (std::vector<Draw>{plain(1), plain(4)}));
    EXPECT_EQ(clicks, (std::vector<int>{4}));
    EXPECT_EQ(bar->selectedItem(), 4);
    EXPECT_FALSE(bar->IsSelected(1));
    EXPECT_TRUE(bar->IsSelected(4));
}

TEST_F(NavBarTest, AttachForgetsTheButtonsAndTheHandler) {
    // A second Attach on a bar that already holds seven buttons: count and selection drop to zero
    // and the image has to be rebuilt.
    bar->Attach(65, 58, QColor(255, 255, 255), kBackground, false, 0, true);
    EXPECT_EQ(bar->itemCount(), 0);
    EXPECT_EQ(bar->selectedItem(), 0);
    EXPECT_TRUE(bar->isDirty());
    bar->AddItem(button(QStringLiteral("A"), navbar::navigationPicture(1)));
    clickAt(middleOf(1));
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(bar->IsSelected(1));
}

TEST_F(NavBarTest, WithoutRadioModeOnlyTogglesFlip) {
    bar->Attach(65, 58, QColor(255, 255, 255), kBackground, false, 0, false);
    // Attach dropped the fixture's handler, so a new one has to be set after it.
    bar->SetClickHandler([this](int n) { clicks.push_back(n); });
    NavItem toggle = button(QStringLiteral("T"));
    toggle.toggle = true;
    bar->AddItem(toggle);
    bar->AddItem(button(QStringLiteral("P")));
    paint();
    EXPECT_FALSE(bar->IsSelected(1)) << "no first-item selection without radio mode";

    clickAt(middleOf(1));
    EXPECT_TRUE(bar->IsSelected(1));
    clickAt(middleOf(1));
    EXPECT_FALSE(bar->IsSelected(1));
    clickAt(middleOf(2));
    EXPECT_FALSE(bar->IsSelected(2));
    EXPECT_EQ(clicks, (std::vector<int>{1, 1, 2}));
    // Outside radio mode the two queries differ: selectedItem() names the button clicked last,
    // while IsSelected() tells its on or off state, which stays off for a button that is no
    // toggle.
    EXPECT_EQ(bar->selectedItem(), 2);

    EXPECT_FALSE(bar->SelectItem(2, true)) << "not a toggle";
    EXPECT_TRUE(bar->SelectItem(1, true));
    EXPECT_TRUE(bar->IsSelected(1));
}

TEST_F(NavBarTest, TipsShowOverTheirButtonsOnly) {
    bar->Attach(65, 58, QColor(255, 255, 255), kBackground, false, 0, true);
    bar->AddItem(button(QStringLiteral("A"), {}, QStringLiteral("first tip")));
    bar->AddItem(button(QStringLiteral("B")));
    auto askTip = [this](int x) {
        QHelpEvent event(QEvent::ToolTip, QPoint(x, 30), bar->mapToGlobal(QPoint(x, 30)));
        QCoreApplication::sendEvent(bar, &event);
        QCoreApplication::processEvents();
    };
    askTip(static_cast<int>(middleOf(1)));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("first tip"));
    askTip(static_cast<int>(middleOf(2)));
    // Qt may hide a tooltip with a delay, so the test polls for up to ten seconds instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000));
}

TEST_F(NavBarTest, CloneDrawsTheSameBar) {
    clickAt(middleOf(3));
    // Takes the pointer away so that the original is in its plain look, which is how a freshly
    // painted copy appears.
    leave();
    // The local owner goes out of scope before the fixture's host does, so the copy is gone by the
    // time the host is destroyed.
    std::unique_ptr<NavBar> copy = bar->Clone(host.get());
    copy->setGeometry(0, 0, 736, 64);
    copy->show();
    copy->repaint();
    EXPECT_EQ(copy->selectedItem(), 3);
    EXPECT_TRUE(sameImage(copy->memoryImage(), bar->memoryImage()));
}

class OverlayTest : public NavBarTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs instead of the base SetUp, so the bar is built once, with the overlay on and the mode
    // taken from the parameter.
    void SetUp() override { build(true, GetParam()); }
};

// Redrawing single buttons must leave exactly what a full rebuild draws, whatever the overlay.
TEST_P(OverlayTest, ButtonRedrawsMatchAFullRebuild) {
    // The image as the fixture's first paint left it. The sweep below draws each button
    // highlighted and then plain again, adds a press on the last and a drag off it, and leaves, so
    // no highlight should remain.
    const QImage rebuilt = bar->memoryImage();
    for (int n = 1; n <= 7; ++n) {
        moveTo(middleOf(n));
    }
    press(middleOf(7));
    moveTo(middleOf(6), 30, Qt::LeftButton);
    leave();
    EXPECT_TRUE(sameImage(bar->memoryImage(), rebuilt, 1));
}

// The name generator gives test names ending in mode0 to mode3, so a failure shows its mode.
INSTANTIATE_TEST_SUITE_P(Modes, OverlayTest, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

TEST_F(NavBarTest, OverlayGradientsRunAsConfigured) {
    const struct {
        const char* name;
        int mode;
        QPoint lighter;
        QPoint plainBackground;
    } rows[] = {
        {"mode 0 brightens downwards", 0, {2, 63}, {2, 0}},
        {"mode 1 brightens upwards", 1, {2, 0}, {2, 63}},
        {"mode 2 stops at the buttons' end", 2, {2, 30}, {600, 30}},
        {"mode 3 fades across the bar", 3, {2, 30}, {735, 30}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the host and bar from SetUp with a new pair for each row.
        build(true, row.mode);
        const QImage image = bar->memoryImage().convertToFormat(QImage::Format_ARGB32);
        // The points at x = 2 lie in the first gap, where no button covers the gradient. Green
        // must rise by more than five over the background's 71, clearly beyond the one step near()
        // forgives.
        EXPECT_GT(qGreen(image.pixel(row.lighter)), 71 + 5);
        EXPECT_TRUE(near(image.pixel(row.plainBackground), 179, 71, 24));
    }
}

TEST(NavigationPictures, EachIsAPngWithAlphaOfItsSize) {
    for (int item = 1; item <= 7; ++item) {
        const QImage picture = QImage::fromData(navbar::navigationPicture(item), "PNG");
        ASSERT_FALSE(picture.isNull()) << item;
        EXPECT_TRUE(picture.hasAlphaChannel()) << item;
        // The first picture is 256 pixels on a side, the other six 128.
        const int side = item == 1 ? 256 : 128;
        EXPECT_EQ(picture.size(), QSize(side, side)) << item;
    }
    // Numbers just outside one to seven give empty data rather than a neighbouring picture.
    EXPECT_TRUE(navbar::navigationPicture(0).isEmpty());
    EXPECT_TRUE(navbar::navigationPicture(8).isEmpty());
}

} // namespace
} // namespace quillop::testing
