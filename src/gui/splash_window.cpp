/*
 * Shows start-up progress while the caller keeps the GUI thread busy. Each setter changes its
 * control and then processes events itself, since the change would otherwise not be painted until
 * the caller returns to an event loop.
 */
#include "gui/splash_window.h"

#include "gui/artwork.h"
#include "gui/gbk_qt.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

namespace quillop::gui {

SplashWindow::SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("splashWindow"));
    setFixedSize(460, 334);
    auto* picture = new QLabel(this);
    picture->setGeometry(0, 0, 460, 280);
    picture->setPixmap(splashPicture());
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("splashStatus"));
    status_->setGeometry(70, 285, 320, 16);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("splashProgress"));
    progress_->setGeometry(16, 304, 427, 24);
    // The bar ignores values outside this range and keeps the previous one.
    progress_->setRange(0, 100);
    progress_->setValue(0);
}

void SplashWindow::setStatus(const std::string& gbkText) {
    status_->setText(toQt(gbkText));
    // Other waiting events are handled here too, so their handlers can run before this returns.
    QCoreApplication::processEvents();
}

void SplashWindow::setProgress(int percent) {
    progress_->setValue(percent);
    QCoreApplication::processEvents();
}

QString SplashWindow::status() const {
    return status_->text();
}

int SplashWindow::progress() const {
    return progress_->value();
}

} // namespace quillop::gui
