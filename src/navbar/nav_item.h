#pragma once

// One button of the navigation bar.

#include <QByteArray>
#include <QString>

namespace quillop::navbar {

struct NavItem {
    QByteArray picture; // PNG bytes with alpha, decoded at every draw
    QString caption;
    bool iconBesideText = false; // picture left of the caption instead of above it
    QString tip;                 // shown as a tooltip over the button when not empty
    bool toggle = false;         // without radio mode, a click flips `selected`
    bool selected = false;
};

} // namespace quillop::navbar
