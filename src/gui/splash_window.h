#pragma once

#include "app/application.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace quillop::gui {

// Shown while start-up runs: the picture, one status line and the progress bar.
class SplashWindow : public QWidget, public app::SplashPort {
    Q_OBJECT
public:
    SplashWindow();

    void setStatus(const std::string& gbkText) override;
    void setProgress(int percent) override;
    QString status() const;
    int progress() const;

private:
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

} // namespace quillop::gui
