#pragma once

// The pictures of the seven navigation items, compiled into the program as PNG bytes.

#include <QByteArray>

namespace quillop::navbar {

// The PNG bytes of navigation item 1 to 7; empty for any other number.
QByteArray navigationPicture(int item);

} // namespace quillop::navbar
