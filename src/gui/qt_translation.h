#pragma once

namespace quillop::gui {

// Installs Qt's own Chinese texts (standard menus, file dialogs, message-box buttons) whatever the desktop's
// language, since every text of the program itself is Chinese. Once per application; false when no
// translation could be found.
bool installQtTranslation();

} // namespace quillop::gui
