#pragma once

// The window's own pictures, drawn for this program at start-up rather than shipped as files; only the
// application icon comes from the files installed for the desktop.

#include <QIcon>
#include <QPixmap>

namespace quillop::gui {

// The bar's colours: everything else is drawn to match them.
inline constexpr QRgb kBrandColour = qRgb(179, 71, 24);

// Sizes are in the window's units; the pictures carry the screen's pixel density.
QPixmap splashPicture();         // 460 by 280
QPixmap bannerPicture(int item); // 704 by 38, for navigation items 1 to 6
QIcon applicationIcon();
QPixmap exitIcon(); // 48 by 48

} // namespace quillop::gui
