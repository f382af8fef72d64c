/*
 * Keeps a list of widgets and actions, each with the work that locks it, and sets them all
 * whenever apply() gets a new Activity. That Activity is remembered, so a control followed in the
 * middle of a run starts out disabled.
 */
#include "gui/enabled_controls.h"

#include <QAction>
#include <QWidget>

namespace quillop::gui {

namespace {

bool usable(EnabledControls::Lock lock, const Activity& activity) {
    switch (lock) {
    case EnabledControls::Lock::DuringRun:
        return !activity.running;
    case EnabledControls::Lock::DuringRunOrAdd:
        return !activity.running && !activity.adding;
    }
    return true;
}

} // namespace

void EnabledControls::follow(QWidget* control, Lock lock) {
    followed_.push_back({control, nullptr, lock});
    control->setEnabled(usable(lock, activity_));
}

void EnabledControls::follow(QAction* action, Lock lock) {
    followed_.push_back({nullptr, action, lock});
    action->setEnabled(usable(lock, activity_));
}

void EnabledControls::apply(const Activity& activity) {
    activity_ = activity;
    for (const Followed& f : followed_) {
        const bool on = usable(f.lock, activity);
        // Each entry fills one of the two pointers. Both are null once the control has been
        // destroyed, and the entry then does nothing.
        if (f.control) {
            f.control->setEnabled(on);
        }
        if (f.action) {
            f.action->setEnabled(on);
        }
    }
}

} // namespace quillop::gui
