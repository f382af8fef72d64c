/*
 * Each button's click goes to selectItem, which first marks the buttons and then calls the
 * handler, so the handler already sees the new selection.
 */
#include "gui/nav_strip.h"

#include <QPushButton>

namespace quillop::gui {

NavBarWidget::NavBarWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navBar"));
}

void NavBarWidget::addItem(const QString& caption) {
    const int number = static_cast<int>(buttons_.size()) + 1;
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QStringLiteral("navItem%1").arg(number));
    b->setCheckable(true);
    // Steps are 70 wide, with 5 extra after the fifth: item 5 starts at 285, item 6 at 360.
    b->setGeometry(5 + 70 * (number - 1) + (number > 5 ? 5 : 0), 3, 65, 58);
    b->show();
    connect(b, &QPushButton::clicked, this, [this, number] {
        // A click unchecks a checked button, so the current one is checked again without calling
        // the handler.
        if (number == selected_) {
            buttons_[static_cast<std::size_t>(number - 1)]->setChecked(true);
            return;
        }
        selectItem(number);
    });
    buttons_.push_back(b);
    if (number == 1) {
        selected_ = 1;
        b->setChecked(true);
    }
}

bool NavBarWidget::selectItem(int item) {
    if (item < 1 || item > static_cast<int>(buttons_.size())) {
        return false;
    }
    selected_ = item;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setChecked(static_cast<int>(i) + 1 == item);
    }
    if (handler_) {
        handler_(item);
    }
    return true;
}

} // namespace quillop::gui
