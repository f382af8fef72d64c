#pragma once

// Which controls can be used while the window is busy. One place decides it from what is going on; commands
// never enable or disable a control themselves.

#include <QPointer>
#include <vector>

class QAction;
class QWidget;

namespace quillop::gui {

// What the window is busy with, as far as its controls care.
struct Activity {
    // From a run's start until it ends or is stopped: the workers read the list's rows and the save path.
    bool running = false;
    // An add to the list, or the crawl it started, is under way.
    bool adding = false;
};

class EnabledControls {
public:
    enum class Lock {
        DuringRun,      // unusable while a run is going
        DuringRunOrAdd, // unusable while a run or an add is going
    };

    void follow(QWidget* control, Lock lock);
    void follow(QAction* action, Lock lock);
    // Sets every followed control for `activity`.
    void apply(const Activity& activity);

private:
    struct Followed {
        QPointer<QWidget> control;
        QPointer<QAction> action;
        Lock lock;
    };
    std::vector<Followed> followed_;
    Activity activity_;
};

} // namespace quillop::gui
