#pragma once

// Where the bar's buttons and separators lie, and the two outline shapes its buttons are drawn with.

#include <QPainterPath>
#include <QRectF>
#include <vector>

namespace quillop::navbar {

inline constexpr int kItemGap = 5;
inline constexpr int kCornerSize = 5;

// Item n (from 1): a gap of kItemGap precedes every button.
QRectF itemRect(int n, int itemWidth, int itemHeight);
int separatorX(int n, int itemWidth);

// The first item whose rectangle holds x strictly inside its left and right edges; 0 for none.
int hitTest(const std::vector<QRectF>& rects, double x);

// A rectangle with rounded corners of size r (limited to 1..100); the lower right arc is one pixel larger.
QPainterPath roundedRectPath(int x, int y, int w, int h, int r);
// Appends the open figure left side, rounded top corners, right side; filling closes it along the bottom.
void addTopRoundedRect(QPainterPath& path, int x, int y, int w, int h, int r);

} // namespace quillop::navbar
