/*
 * Runs tasks on the thread this object belongs to, either waiting for them or queueing them.
 * Message boxes take the waiting path, so any thread may ask for one.
 */
#include "gui/qt_ui_thread.h"

#include "gui/dialogs.h"
#include "gui/gbk_qt.h"

#include <QCoreApplication>
#include <QThread>

namespace quillop::gui {

void QtUiThread::run(const std::function<void()>& task) {
    if (isUiThread()) {
        task();
        return;
    }
    // The reference to the task stays valid because the caller blocks here; on the UI thread
    // itself this wait would deadlock.
    QMetaObject::invokeMethod(
        this, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void QtUiThread::post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

bool QtUiThread::isUiThread() const {
    return QThread::currentThread() == thread();
}

void QtUiThread::processPending() {
    if (isUiThread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void QtUiThread::messageBox(const std::string& title, const std::string& text) {
    run([&] { Dialogs::message(dialogParent_, toQt(title), toQt(text)); });
}

} // namespace quillop::gui
