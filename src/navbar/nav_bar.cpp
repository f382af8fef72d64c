/*
 * Draws a row of buttons into a memory image and turns mouse events into hover looks, selections
 * and calls of one click handler. Events enter through HandleMessage: a paint copies from the
 * image, after a rebuild if it is dirty, while moves, presses and clicks redraw single buttons in
 * the image and ask Qt to paint their rectangles. Buttons are numbered from 1, and 0 means none.
 * Attach comes before AddItem and SetClickHandler, because it clears buttons and handler and sets
 * the size the button rectangles are computed from.
 */
#include "navbar/nav_bar.h"

#include "navbar/nav_geometry.h"

#include <QFont>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QToolTip>
#include <algorithm>
#include <optional>

namespace quillop::navbar {

namespace {

QColor white(int alpha) {
    return QColor(255, 255, 255, alpha);
}

QColor black(int alpha) {
    return QColor(0, 0, 0, alpha);
}

// The bar's gradients repeat beyond their two points.
QBrush lineBrush(QPointF from, QColor fromColour, QPointF to, QColor toColour) {
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, fromColour);
    gradient.setColorAt(1, toColour);
    gradient.setSpread(QGradient::RepeatSpread);
    return QBrush(gradient);
}

// The glow under a hovered button: brightest at `centre` and fading to nothing at the arc of the half ellipse
// in `box`. An elliptical radial gradient stands in for a gradient that follows the path's own outline.
QBrush glowBrush(const QRectF& box, QPointF centre, QColor centreColour, QColor surroundColour) {
    // The gradient is a unit circle that the transform moves to `centre` and stretches over the
    // box. The wider side sets the horizontal radius. The vertical one is kept at 1 or more,
    // because a scale of zero could not be inverted.
    const double radiusX = std::max(centre.x() - box.left(), box.right() - centre.x());
    const double radiusY = std::max(1.0, centre.y() - box.top());
    QRadialGradient gradient(QPointF(0, 0), 1.0);
    gradient.setColorAt(0, centreColour);
    gradient.setColorAt(1, surroundColour);
    QBrush brush(gradient);
    QTransform transform;
    transform.translate(centre.x(), centre.y());
    transform.scale(radiusX, radiusY);
    brush.setTransform(transform);
    return brush;
}

QFont captionFont() {
    QFont font;
    // "宋体" as on the original desktop; the others are the CJK fonts a Linux desktop is likely to carry.
    font.setFamilies({QString::fromUtf8("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")});
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

NavBar::NavBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navBar"));
    setMouseTracking(true);
}

// In a destructor the virtual Reset reaches NavBar's own version, even for a derived class. It
// leaves the image, which is dropped separately.
NavBar::~NavBar() {
    Reset();
    image_ = QImage();
}

// Hover state, image and brushes are not copied: the new bar starts dirty with nothing hovered.
// Both bars then hold the same click handler.
std::unique_ptr<NavBar> NavBar::Clone(QWidget* parent) const {
    auto copy = std::make_unique<NavBar>(parent);
    copy->itemWidth_ = itemWidth_;
    copy->itemHeight_ = itemHeight_;
    copy->position_ = position_;
    copy->barWidth_ = barWidth_;
    copy->barHeight_ = barHeight_;
    copy->textColour_ = textColour_;
    copy->backgroundColour_ = backgroundColour_;
    copy->overlay_ = overlay_;
    copy->overlayMode_ = overlayMode_;
    copy->radioMode_ = radioMode_;
    copy->items_ = items_;
    copy->rects_ = rects_;
    copy->separators_ = separators_;
    copy->selectedItem_ = selectedItem_;
    copy->clickHandler_ = clickHandler_;
    copy->resize(size());
    return copy;
}

bool NavBar::event(QEvent* event) {
    return HandleMessage(event);
}

// Cases that break still go on to QWidget::event, so Qt's own handling follows the bar's; painting
// and tooltips end here and return true.
bool NavBar::HandleMessage(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        paintFromImage(static_cast<QPaintEvent*>(event)->region());
        return true;
    case QEvent::Resize:
        dirty_ = true;
        break;
    case QEvent::MouseMove: {
        const QPointF at = static_cast<QMouseEvent*>(event)->position();
        // While a button is held the widget keeps receiving moves from outside: outside is leaving.
        if (rect().contains(at.toPoint())) {
            MouseMove(at.x(), at.y());
        } else {
            pointerLeft();
        }
        break;
    }
    case QEvent::Leave:
        pointerLeft();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && hovered_ > 0) {
            DrawItem(hovered_, nullptr, false, false, true);
        }
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A release outside the bar belongs to whatever lies there, not to the button at the same x.
        if (mouse->button() == Qt::LeftButton && rect().contains(mouse->position().toPoint())) {
            // The button under the release counts, which after a drag can be another than the one
            // pressed.
            Click(mouse->position().x());
        }
        break;
    }
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (!showTip(help->pos(), help->globalPos())) {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void NavBar::SetClickHandler(std::function<void(int)> handler) {
    clickHandler_ = std::move(handler);
}

void NavBar::Invalidate() {
    dirty_ = true;
    update();
}

// Reset empties the bar, so buttons, separators and the click handler must be set after this call,
// and the widget must have its height before it. Rebuilding the colours from red, green and blue
// alone makes them opaque.
void NavBar::Attach(int itemWidth, int itemHeight, QColor textColour, QColor backgroundColour, bool overlay,
                    int overlayMode, bool radioMode) {
    Reset();
    barWidth_ = parentWidget() ? parentWidget()->width() : width();
    barHeight_ = height();
    itemWidth_ = itemWidth;
    itemHeight_ = itemHeight;
    textColour_ = QColor(textColour.red(), textColour.green(), textColour.blue());
    backgroundColour_ = QColor(backgroundColour.red(), backgroundColour.green(), backgroundColour.blue());
    overlay_ = overlay;
    overlayMode_ = overlayMode;
    radioMode_ = radioMode;
    // The bar's tips show also while its window is not the active one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    window()->setAttribute(Qt::WA_AlwaysShowToolTips);
    // A bar attached while already on screen shows its buttons without waiting for an outside repaint.
    update();
}

void NavBar::RepaintParent() {
    if (QWidget* parent = parentWidget()) {
        parent->update();
        parent->repaint();
    }
}

// The rectangle is computed once, from the size Attach stored. In radio mode the first button
// starts selected without a call of the handler. The image is not marked dirty here: after a
// paint, a new button needs Invalidate to show.
void NavBar::AddItem(const NavItem& item) {
    items_.push_back(item);
    const int n = itemCount();
    rects_.push_back(itemRect(n, itemWidth_, itemHeight_));
    if (radioMode_ && n == 1) {
        items_.back().selected = true;
        selectedItem_ = 1;
    }
}

void NavBar::AddSeparator(int afterItem) {
    separators_.push_back(afterItem);
}

int NavBar::hitTest(double x) const {
    return navbar::hitTest(rects_, x);
}

// This is the right edge of the last button: seven buttons of width 60 give 7 * 65 = 455, and the
// seventh runs from 395 to 455.
int NavBar::allButtonsWidth() const {
    return itemCount() * (itemWidth_ + kItemGap);
}

// The gradients depend on the bar's size and the number of buttons, so each full rebuild sets them
// again. They start at the bar's origin, not at the rectangle being filled, which lets
// DrawBackgroundPart renew one button without a seam.
void NavBar::SetBackgroundBrushes() {
    backgroundBrush_ = QBrush(backgroundColour_);
    if (!overlay_) {
        overlayBrush_ = QBrush();
        return;
    }
    switch (overlayMode_) {
    case 1:
        overlayBrush_ = lineBrush(QPointF(0, 0), white(80), QPointF(0, barHeight_), white(0));
        break;
    case 2:
        overlayBrush_ = lineBrush(QPointF(0, 0), white(30), QPointF(allButtonsWidth(), 0), white(0));
        break;
    case 3:
        overlayBrush_ = lineBrush(QPointF(0, 0), white(150), QPointF(barWidth_, 0), white(0));
        break;
    default:
        overlayBrush_ = lineBrush(QPointF(0, 0), white(0), QPointF(0, barHeight_), white(80));
        break;
    }
}

void NavBar::DrawBackground(QPainter& painter) {
    SetBackgroundBrushes();
    const QRectF whole(0, 0, barWidth_, barHeight_);
    painter.fillRect(whole, backgroundBrush_);
    if (overlay_) {
        painter.fillRect(overlayMode_ == 2 ? QRectF(0, 0, allButtonsWidth(), barHeight_) : whole, overlayBrush_);
    }
    painter.setPen(QPen(black(80), 1));
    for (int n : separators_) {
        const int x = separatorX(n, itemWidth_);
        painter.drawLine(QPointF(x, 4), QPointF(x, itemHeight_));
    }
}

// Uses the brushes the last full rebuild left, so it must not run before one; DrawItem sees to
// that by returning early while the image is dirty.
void NavBar::DrawBackgroundPart(QPainter& painter, const QRectF& rect) {
    painter.fillRect(rect, backgroundBrush_);
    if (overlay_) {
        // In mode 2 the overlay covers only the buttons' span; a part never paints outside its own rectangle,
        // or the neighbouring buttons would gather one more layer of overlay at every redraw.
        const QRectF area = overlayMode_ == 2 ? rect & QRectF(0, 0, allButtonsWidth(), barHeight_) : rect;
        if (!area.isEmpty()) {
            painter.fillRect(area, overlayBrush_);
        }
    }
}

// In a full rebuild RepaintAll passes its painter over a finished background. Otherwise the button
// opens its own painter on the image, renews its background and sends its rectangle on. Renewing
// comes first because the looks are translucent and would pile up on the old ones. Numbers out of
// range draw nothing.
void NavBar::DrawItem(int n, QPainter* painter, bool fullRepaint, bool hover, bool pressed) {
    if (n < 1 || n > itemCount()) {
        return;
    }
    const QRectF box = rects_[static_cast<std::size_t>(n - 1)];
    std::optional<QPainter> own;
    if (!fullRepaint) {
        // A dirty image is rebuilt whole at the next paint: drawing into it now would be lost.
        if (dirty_ || image_.isNull()) {
            update();
            return;
        }
        own.emplace(&image_);
        painter = &*own;
        DrawBackgroundPart(*painter, box);
    }
    if (painter == nullptr) {
        return;
    }
    const NavItem& entry = items_[static_cast<std::size_t>(n - 1)];
    const int x = static_cast<int>(box.x());
    const int w = itemWidth_;
    const int h = itemHeight_;

    if (hover && !entry.selected) {
        QPainterPath gloss;
        AddTopRoundedRect(gloss, x + 1, 1, w - 3, (h - 2) / 2, kCornerSize);
        painter->fillPath(gloss, lineBrush(QPointF(x + 1, 1), white(120), QPointF(x + 1, h / 2), white(40)));

        // The glow is the upper half of an ellipse, from its left end clockwise over the top to
        // the right. At h = 60 the ellipse runs from y = 39 to 78, so the half ends at 58.5, just
        // above the button's lower edge.
        const QRectF ellipse(x + 1, 0.65 * h, w - 3, h - 0.35 * h);
        QPainterPath glow;
        glow.arcMoveTo(ellipse, -180);
        glow.arcTo(ellipse, -180, -180);
        glow.closeSubpath();
        painter->fillPath(glow, glowBrush(ellipse, QPointF(x + w / 2.0, h), white(150), white(0)));

        painter->strokePath(roundedRectPath(x, 0, w - 1, h - 1, kCornerSize), QPen(black(60), 1));
        painter->strokePath(roundedRectPath(x + 1, 1, w - 3, h - 3, kCornerSize), QPen(white(170), 1));
    } else if (entry.selected || pressed) {
        painter->strokePath(roundedRectPath(x, 0, w - 1, h - 1, kCornerSize), QPen(black(60), 1));
        painter->strokePath(roundedRectPath(x + 1, 1, w - 3, h - 3, kCornerSize), QPen(white(80), 1));
        QPainterPath shine;
        if (pressed) {
            AddTopRoundedRect(shine, x + 1, 1, w - 3, h - 2, kCornerSize);
            painter->fillPath(shine, lineBrush(QPointF(x + 1, 1), white(0), QPointF(x + 1, h - 2), white(100)));
        } else {
            AddTopRoundedRect(shine, x + 1, 1, w - 3, h / 2, kCornerSize);
            painter->fillPath(shine, lineBrush(QPointF(x + 1, 1), white(100), QPointF(x + 1, h / 2), white(0)));
        }
    }

    QRectF pictureBox;
    QRectF captionBox;
    int captionAlignment = Qt::AlignTop | Qt::TextWordWrap;
    // With w = 80 and h = 60, a lone picture is a centred square of 0.7 * 60 = 42. Above a caption
    // it is (60 - 13) * 0.8 = 37.6, from y = 3, with the text from y = 42.6. Beside a caption it
    // is 0.3 * 80 = 24, with the text from x + 29.
    if (entry.caption.isEmpty()) {
        const double s = 0.7 * std::min(w, h);
        pictureBox = QRectF(x + (w - s) / 2, (h - s) / 2, s, s);
    } else if (!entry.iconBesideText) {
        const double s = (h - 13) * 0.8;
        pictureBox = QRectF(x + (w - s) / 2, 0.05 * h, s, s);
        captionBox = QRectF(x, s + 0.05 * h + 2, w, h - s);
        captionAlignment |= Qt::AlignHCenter;
    } else {
        const double s = 0.3 * w;
        pictureBox = QRectF(x + 3, (h - s) / 2, s, s);
        captionBox = QRectF(x + s + 5, h / 2 - 5, w - s - 7, h);
        captionAlignment |= Qt::AlignLeft;
    }
    // Bytes that do not decode give a null image, and the button is then drawn without a picture.
    const QImage picture = QImage::fromData(entry.picture);
    if (!picture.isNull()) {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(pictureBox, picture, QRectF(picture.rect()));
        painter->restore();
    }
    if (!entry.caption.isEmpty()) {
        painter->setFont(captionFont());
        painter->setPen(textColour_);
        painter->drawText(captionBox, captionAlignment, entry.caption);
    }

    if (!fullRepaint) {
        own->end();
        CopyToWindow(box.toAlignedRect());
    }
}

void NavBar::DrawItemNormal(int n) {
    DrawItem(n, nullptr, false, false, false);
}

void NavBar::MouseMove(double x, double /*y*/) {
    hovered_ = hitTest(x);
    if (hovered_ != lastHoverDrawn_) {
        HoverChanged(hovered_);
    }
}

// The old button is drawn plain before the new one lights up. Moving from button 2 to 3 redraws
// both; moving from 2 into a gap redraws only 2 and stores 0.
void NavBar::HoverChanged(int hovered) {
    if (lastHoverDrawn_ > 0) {
        DrawItemNormal(lastHoverDrawn_);
    }
    if (hovered == 0) {
        lastHoverDrawn_ = 0;
        return;
    }
    DrawItem(hovered, nullptr, false, true, false);
    lastHoverDrawn_ = hovered;
}

void NavBar::pointerLeft() {
    hovered_ = 0;
    HoverChanged(0);
    lastHoverDrawn_ = 0;
}

// In radio mode with button 2 selected, a click on 3 moves the flag, redraws 2 and then 3, and
// calls the handler with 3; a second click on 3 redraws it but calls nothing. The flags change
// before the redraws because DrawItem reads them. Outside radio mode only a toggle button changes
// its flag.
void NavBar::Click(double x) {
    const int i = hitTest(x);
    if (i == 0) {
        return;
    }
    bool wasSelected = false;
    if (radioMode_) {
        wasSelected = items_[static_cast<std::size_t>(i - 1)].selected;
        for (NavItem& entry : items_) {
            entry.selected = false;
        }
        items_[static_cast<std::size_t>(i - 1)].selected = true;
        if (selectedItem_ > 0 && selectedItem_ != i) {
            DrawItemNormal(selectedItem_);
        }
    } else if (items_[static_cast<std::size_t>(i - 1)].toggle) {
        items_[static_cast<std::size_t>(i - 1)].selected = !items_[static_cast<std::size_t>(i - 1)].selected;
    }
    DrawItemNormal(i);
    selectedItem_ = i;
    if (clickHandler_ && !(radioMode_ && wasSelected)) {
        // The handler may open a modal window; it gets its own copy so that a new handler set meanwhile is safe.
        const auto handler = clickHandler_;
        handler(i);
    }
}

// Only a change of size brings a Resize event and with it a rebuild; after a plain move the image
// is used again.
void NavBar::Move(int x, int y, int width, int height) {
    position_ = QPoint(x, y);
    if (width >= 0) {
        barWidth_ = width;
    }
    if (height >= 0) {
        barHeight_ = height;
    }
    setGeometry(x, y, barWidth_, barHeight_);
}

void NavBar::AddTopRoundedRect(QPainterPath& path, int x, int y, int w, int h, int r) {
    addTopRoundedRect(path, x, y, w, h, r);
}

// Qt lets a widget be painted only inside its paint event, so outside one the rectangle is queued
// and the next paint copies it. At a ratio of 1.5 the rectangle 5, 0, 60, 50 reads the image
// pixels 7.5, 0, 90, 75.
void NavBar::CopyToWindow(const QRect& rect) {
    if (windowPainter_) {
        // The image holds device pixels; `rect` is in the bar's own units.
        const qreal ratio = image_.devicePixelRatio();
        windowPainter_->drawImage(
            QRectF(rect), image_,
            QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio));
    } else {
        update(rect);
    }
}

// Unlike Click, this calls the handler even when the button was selected already. In radio mode
// `selected` is not read: the button becomes the selected one. Outside it, a button without
// `toggle` is refused, and selectedItem_ stays as it was.
bool NavBar::SelectItem(int n, bool selected) {
    if (n < 1 || n > itemCount()) {
        return false;
    }
    NavItem& entry = items_[static_cast<std::size_t>(n - 1)];
    if (radioMode_) {
        const int previous = selectedItem_;
        for (NavItem& other : items_) {
            other.selected = false;
        }
        entry.selected = true;
        selectedItem_ = n;
        if (previous > 0 && previous != n) {
            DrawItemNormal(previous);
        }
    } else {
        if (!entry.toggle) {
            return false;
        }
        entry.selected = selected;
    }
    DrawItemNormal(n);
    if (clickHandler_) {
        const auto handler = clickHandler_;
        handler(n);
    }
    return true;
}

bool NavBar::IsSelected(int n) const {
    return n >= 1 && n <= itemCount() && items_[static_cast<std::size_t>(n - 1)].selected;
}

void NavBar::RepaintAll() {
    // Drawn at the screen's pixel density, so that a scaled desktop shows it sharp rather than enlarged.
    const qreal ratio = devicePixelRatioF();
    // A bar of 400 by 50 at ratio 1.5 gets 600 by 75 pixels, while the drawing code keeps to bar
    // units because the image carries the ratio. A side of 0 gives a null image, which no painter
    // can open.
    image_ = QImage(std::max(qRound(barWidth_ * ratio), 0), std::max(qRound(barHeight_ * ratio), 0),
                    QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    if (!image_.isNull()) {
        image_.fill(Qt::transparent);
        QPainter painter(&image_);
        DrawBackground(painter);
        for (int n = 1; n <= itemCount(); ++n) {
            DrawItem(n, &painter, true, false, false);
        }
    }
    dirty_ = false;
    CopyToWindow(QRect(0, 0, barWidth_, barHeight_));
}

// Leaves an empty bar of size 0. The old image stays, but the dirty mark keeps it from being
// copied or drawn into; radioMode_ stays until Attach sets it.
void NavBar::Reset() {
    dirty_ = true;
    itemWidth_ = 0;
    itemHeight_ = 0;
    barWidth_ = 0;
    barHeight_ = 0;
    textColour_ = QColor();
    backgroundColour_ = QColor();
    overlay_ = false;
    overlayMode_ = 0;
    position_ = QPoint();
    clickHandler_ = nullptr;
    items_.clear();
    rects_.clear();
    separators_.clear();
    hovered_ = 0;
    lastHoverDrawn_ = 0;
    selectedItem_ = 0;
    backgroundBrush_ = QBrush();
    overlayBrush_ = QBrush();
}

void NavBar::paintFromImage(const QRegion& region) {
    QPainter painter(this);
    windowPainter_ = &painter;
    // A window moved to a screen of another density draws its bar afresh.
    if (!image_.isNull() && image_.devicePixelRatio() != devicePixelRatioF()) {
        dirty_ = true;
    }
    if (dirty_) {
        RepaintAll();
        // Only the asked-for region reached the screen; the rest of the rebuilt image follows in the next paint.
        if (!QRegion(rect()).subtracted(region).isEmpty()) {
            update();
        }
    } else {
        for (const QRect& part : region) {
            CopyToWindow(part);
        }
    }
    // The painter dies with this function; a pointer left behind would send the next CopyToWindow
    // to a dead object.
    windowPainter_ = nullptr;
}

bool NavBar::showTip(const QPoint& position, const QPoint& globalPosition) {
    const int n = hitTest(position.x());
    if (n == 0 || items_[static_cast<std::size_t>(n - 1)].tip.isEmpty()) {
        return false;
    }
    QToolTip::showText(globalPosition, items_[static_cast<std::size_t>(n - 1)].tip, this,
                       rects_[static_cast<std::size_t>(n - 1)].toAlignedRect());
    return true;
}

} // namespace quillop::navbar
