#pragma once

// What every window test needs: one application on the offscreen platform, UTF-8 literals as QString, and a
// wait that keeps the event loop running.

#include <QApplication>
#include <QString>
#include <QTest>

namespace quillop::testing {

inline QApplication& guiApplication() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "gui-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down from an exit handler crashes inside its own statics.
    static auto* application = new QApplication(argc, argv);
    return *application;
}

inline QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Waits, keeping the event loop running, until `done` holds or the time runs out.
template <typename F> bool waitFor(F done, int milliseconds = 60000) {
    return QTest::qWaitFor(done, milliseconds);
}

} // namespace quillop::testing
