/*
 * Places the buttons and separators along the bar, finds the button at an x and builds the button
 * outlines, all in the bar's own units.
 */
#include "navbar/nav_geometry.h"

#include <algorithm>

namespace quillop::navbar {

namespace {

// The bar's angles run clockwise from the positive x axis (y points down); QPainterPath's run counter-clockwise.
void arc(QPainterPath& path, const QRectF& box, double start, double sweep) {
    path.arcTo(box, -start, -sweep);
}

} // namespace

// With width 60, item 3 starts at 2 * 60 + 3 * 5 = 135 and ends at 195.
QRectF itemRect(int n, int itemWidth, int itemHeight) {
    return QRectF((n - 1) * itemWidth + kItemGap * n, 0, itemWidth, itemHeight);
}

// Two units into the gap: after item 3 of width 60 it is 197, between 195 and 200.
int separatorX(int n, int itemWidth) {
    return n * itemWidth + kItemGap * n + 2;
}

int hitTest(const std::vector<QRectF>& rects, double x) {
    constexpr double margin = 0.0000001;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (x - rects[i].left() > margin && rects[i].right() - x > margin) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

QPainterPath roundedRectPath(int x, int y, int w, int h, int r) {
    // The size r is the side of each corner's box, so the curve's radius is r / 2. arcTo joins the
    // arcs with straight lines, which make the sides.
    r = std::clamp(r, 1, 100);
    QPainterPath path;
    const QRectF topRight(x + w - r, y, r, r);
    path.arcMoveTo(topRight, -270);
    arc(path, topRight, 270, 90);
    arc(path, QRectF(x + w - r - 1, y + h - r - 1, r + 1, r + 1), 0, 90);
    arc(path, QRectF(x, y + h - r, r, r), 90, 90);
    arc(path, QRectF(x, y, r, r), 180, 90);
    path.closeSubpath();
    return path;
}

void addTopRoundedRect(QPainterPath& path, int x, int y, int w, int h, int r) {
    path.moveTo(x, y + h);
    path.lineTo(x, y + r);
    arc(path, QRectF(x, y, r, r), 180, 90);
    path.lineTo(x + r, y);
    path.lineTo(x + w - r, y);
    arc(path, QRectF(x + w - r, y, r, r), 270, 90);
    path.lineTo(x + w, y + r);
    path.lineTo(x + w, y + h);
}

} // namespace quillop::navbar
