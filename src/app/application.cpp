/*
 * Joins the models to one shared state and holds the start-up steps that fill it. The constructor
 * settles the run directory first, because the loaders and the search for unfinished runs build
 * their paths from it.
 */
#include "app/application.h"

#include "services/text.h"
#include "shell/run_journal.h"
#include "shell/settings.h"

namespace quillop::app {

Application::Application(shell::UiThread& ui, std::string runDirectory)
    : ui_(ui), log_(ui), crawler_(ui, items_, log_, shared_), listFiller_(ui, items_, log_, shared_, crawler_),
      runControl_(ui, items_, log_, shared_) {
    // "/data/run//" becomes "/data/run", so paths can be built by appending "/name"; the size test
    // keeps a lone "/" from shrinking to nothing.
    while (runDirectory.size() > 1 && runDirectory.back() == '/') {
        runDirectory.pop_back();
    }
    shared_.runDirectory = std::move(runDirectory);
    defaultSaveFolder_ = shared_.runDirectory;
}

void Application::prepareSavePath() {
    // The path must be set before the output target is derived from it, and the copy is taken last
    // so that it equals the path as the derivation left it.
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

namespace quillop::app {

void Application::announceUnfinishedRuns() {
    for (const shell::JournalContents& run : shell::unfinishedRuns(shared_.runDirectory)) {
        log_.appendOnUiThread(QL_GBK("  有未完成的采集（已完成 ") +
                              services::decimal(static_cast<long long>(run.entries.size())) + "/" +
                              services::decimal(run.totalItems) + QL_GBK(" 个宝贝），导入文件：") + run.savePath +
                              QL_GBK("，对同一个宝贝列表开始采集时可以接着采集") + "\r\n");
    }
}

} // namespace quillop::app
