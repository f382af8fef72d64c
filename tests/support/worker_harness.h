#pragma once

// One copy worker's surroundings without running a whole copy run: the UI port, the models, run control and
// a run whose worker context the per-item work is called with.

#include "shell/headless_ui_thread.h"
#include "shell/run_control.h"
#include "support/gbk.h"

#include <memory>

namespace quillop::testing {

class WorkerHarness {
public:
    explicit WorkerHarness(int layout = 5) : log(ui), control(ui, items, log, shared) {
        run = std::make_shared<shell::RunState>();
        run->layout = layout;
        context = std::make_unique<shell::WorkerContext>(control, run, 1);
        context->setRow(1, 1);
    }

    void setPictureFolder(const std::string& folder) { run->target.pictureFolder = folder; }
    void stopRun() {
        std::lock_guard lock(control.runLock());
        run->stopped = true;
        run->changed.notify_all();
    }
    // The log so far, in UTF-8.
    std::string logText() {
        return u(ui.call([&] { return log.text(); }));
    }

    shell::HeadlessUiThread ui;
    shell::ItemList items;
    shell::OperationLog log;
    shell::SharedState shared;
    shell::RunControl control;
    std::shared_ptr<shell::RunState> run;
    std::unique_ptr<shell::WorkerContext> context;
};

} // namespace quillop::testing
