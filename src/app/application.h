#pragma once

// The composition root of the core: the process-wide state and the models, wired together once. The window
// and the command-line front end each create one and drive it.

#include "collect/address_recognition.h"
#include "collect/shop_crawler.h"
#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/run_control.h"
#include "shell/shared_state.h"
#include "shell/ui_thread.h"

#include <string>

namespace quillop::app {

// The splash window as start-up sees it: a status line and a progress figure.
class SplashPort {
public:
    virtual ~SplashPort() = default;
    virtual void setStatus(const std::string& gbkText) = 0;
    virtual void setProgress(int percent) = 0;
};

class Application {
public:
    // `runDirectory` is a GBK path without a trailing "/".
    Application(shell::UiThread& ui, std::string runDirectory);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    shell::UiThread& ui() { return ui_; }
    shell::SharedState& shared() { return shared_; }
    shell::ItemList& items() { return items_; }
    shell::OperationLog& log() { return log_; }
    shell::RunControl& runControl() { return runControl_; }
    collect::ShopCrawler& crawler() { return crawler_; }
    collect::ListFiller& listFiller() { return listFiller_; }
    const std::string& runDirectory() const { return shared_.runDirectory; }
    // The folder where default import-file paths are proposed (GBK, no trailing "/"): the run directory unless
    // set otherwise.
    const std::string& defaultSaveFolder() const { return defaultSaveFolder_; }
    void setDefaultSaveFolder(std::string gbkFolder) { defaultSaveFolder_ = std::move(gbkFolder); }

    // The default save path in the save-path box and the output target derived from it.
    void prepareSavePath();
    // options/hosts.ini of the run directory.
    void loadHosts();
    // options/options.ini of the run directory into the copy options.
    void loadSettings();
    // One log line for each unfinished run that a start on the same list can continue.
    void announceUnfinishedRuns();

private:
    shell::UiThread& ui_;
    shell::SharedState shared_;
    shell::ItemList items_;
    shell::OperationLog log_;
    collect::ShopCrawler crawler_;
    collect::ListFiller listFiller_;
    shell::RunControl runControl_;
    std::string defaultSaveFolder_;
};

} // namespace quillop::app
