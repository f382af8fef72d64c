/*
 * Starts the program: reads the options, settles the run directory, makes sure of being its one
 * instance, then builds the core and the window and enters the event loop. Each step can end the
 * process early, with 2 for a wrong command line, 1 when no run directory can be had, and 0
 * otherwise.
 */
#include "app/command_line.h"
#include "app/install_paths.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/single_instance.h"
#include "gui/start_up.h"
#include "quillop_version.h"
#include "services/file_io.h"

#include <QApplication>
#include <cstdio>

namespace {

constexpr const char* kUsage = "usage: quillop [--run-dir DIR]\n"
                               "\n"
                               "  --run-dir DIR  keep the settings, the hosts and temp.xlsx in DIR and propose import\n"
                               "                 files there\n"
                               "  --help         this text\n"
                               "  --version      the program's version\n"
                               "Qt's own options (-platform, -style, -session, ...) are taken as well.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace quillop;
    // Answered before Qt starts, so that they need no display.
    switch (app::informationRequest(argc, argv)) {
    case app::InformationRequest::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case app::InformationRequest::Version:
        std::fputs(app::versionLine("quillop").c_str(), stdout);
        return 0;
    case app::InformationRequest::None:
        break;
    }

    // Takes argc by reference and removes Qt's own options, so it has to come before the checks
    // below, which would reject them.
    QApplication qtApp(argc, argv);
    // The window can be hidden in the tray; without this Qt could quit when the last window
    // closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));

    std::string runDirectoryOption;
    std::string error;
    if (!app::takeRunDirectoryOption(argc, argv, runDirectoryOption, error)) {
        std::fprintf(stderr, "%s\nusage: quillop [--run-dir DIR]\n", error.c_str());
        return 2;
    }
    // Whatever Qt did not take is ours, and nothing else is.
    if (argc > 1) {
        // Only the first leftover is named: "-x" is an unknown option, "list.txt" an unexpected
        // argument.
        std::fprintf(stderr, "quillop: %s: %s\n", argv[1][0] == '-' ? "unknown option" : "unexpected argument",
                     argv[1]);
        return 2;
    }
    app::RunPlace place;
    if (!app::chooseRunPlace(services::programFolder(), runDirectoryOption, place, error)) {
        std::fprintf(stderr, "quillop: %s\n", error.c_str());
        return 1;
    }

    gui::SingleInstance instance(place.runDirectory);
    // Claimed before the Application exists, so a process that fails to get the run directory
    // leaves without building one on it.
    if (!instance.claim()) {
        return 0;
    }

    gui::QtUiThread ui;
    app::Application app(ui, place.runDirectory);
    app.setDefaultSaveFolder(place.saveFolder);
    auto window = gui::startUp(app, ui);
    // Start-up without a window is a normal end, not an error.
    if (!window) {
        return 0;
    }
    instance.onActivate([&window] { window->restoreFromTray(); });
    // Exiting ends the process at once, without the destructors that would remove the instance's socket.
    window->setExitAction([&instance, end = window->exitAction()] {
        instance.release();
        end();
    });
    return QApplication::exec();
}
