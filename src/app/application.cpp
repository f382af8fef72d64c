#include "app/application.h"

#include "shell/settings.h"

namespace quillop::app {

Application::Application(shell::UiThread& ui, std::string runDirectory)
    : ui_(ui), log_(ui), crawler_(ui, items_, log_, shared_), listFiller_(ui, items_, log_, shared_, crawler_),
      runControl_(ui, items_, log_, shared_) {
    while (runDirectory.size() > 1 && runDirectory.back() == '/') {
        runDirectory.pop_back();
    }
    shared_.runDirectory = std::move(runDirectory);
    defaultSaveFolder_ = shared_.runDirectory;
}

void Application::prepareSavePath() {
    shared_.output.savePath = shell::defaultSavePath(defaultSaveFolder_);
    shell::deriveOutputTarget(shared_.output, shared_.output.savePath);
    shared_.generatedSavePath = shared_.output.savePath;
}

} // namespace quillop::app

namespace quillop::app {

void Application::loadHosts() {
    shared_.hosts = shell::loadHostSettings(shell::hostSettingsPath(shared_.runDirectory));
}

void Application::loadSettings() {
    shell::loadSettings(shared_.options, shell::settingsFilePath(shared_.runDirectory));
}

} // namespace quillop::app
