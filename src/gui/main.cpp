#include "app/command_line.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/single_instance.h"
#include "gui/start_up.h"
#include "services/file_io.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::string runDirectory = quillop::services::programFolder();
    std::string error;
    if (!quillop::app::takeRunDirectoryOption(argc, argv, runDirectory, error)) {
        std::fprintf(stderr, "%s\nusage: quillop [--run-dir DIR]\n", error.c_str());
        return 2;
    }

    quillop::gui::SingleInstance instance(runDirectory);
    if (!instance.claim()) {
        return 0;
    }

    quillop::gui::QtUiThread ui;
    quillop::app::Application app(ui, runDirectory);
    auto window = quillop::gui::startUp(app, ui);
    if (!window) {
        return 0;
    }
    instance.onActivate([&window] { window->restoreFromTray(); });
    return QApplication::exec();
}
