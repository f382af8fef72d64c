#pragma once

// The navigation strip across the banner: seven buttons, one marked as the current page.

#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;

namespace quillop::gui {

class NavBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit NavBarWidget(QWidget* parent = nullptr);

    void setClickHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }
    void addItem(const QString& caption);
    void invalidate() { update(); }
    // Marks `item` (from 1) as current and reports it, as a click does.
    bool selectItem(int item);
    int selectedItem() const { return selected_; }

private:
    std::function<void(int)> handler_;
    std::vector<QPushButton*> buttons_;
    int selected_ = 0;
};

} // namespace quillop::gui
