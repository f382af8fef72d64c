/*
 * Fills the item list from one address without a window, on top of the rows an existing list file
 * holds, and writes the whole list back to that file. This code touches the list through ui.call,
 * while the crawl is started and awaited from the calling thread. Log text goes to standard
 * output, messages and results to standard error.
 */
#include "cli/add_command.h"

#include "app/application.h"
#include "app/command_line.h"
#include "app/housekeeping.h"
#include "cli/terminal.h"
#include "collect/address_recognition.h"
#include "collect/shop_crawler.h"
#include "services/file_io.h"
#include "services/text.h"
#include "shell/headless_ui_thread.h"

#include <cstddef>

namespace quillop::cli {

namespace {

// The navigation item each mode stands for, as the address kind it sets.
std::string inputModeFor(const std::string& mode) {
    if (mode == "item") {
        return QL_GBK("单品");
    }
    if (mode == "list") {
        return QL_GBK("列表");
    }
    if (mode == "shop") {
        return QL_GBK("店铺");
    }
    return {};
}

} // namespace

int runAddCommand(const std::string& mode, const std::string& listFileArg, const std::string& address,
                  const std::string& runDirectoryGbk) {
    // Checked before the application is built, so an unknown mode ends with 2 before any file is
    // touched.
    const std::string inputMode = inputModeFor(mode);
    if (inputMode.empty()) {
        writeOut(stderr, "quillop-cli: add needs --mode item, list or shop\n");
        return 2;
    }
    // Declared before the application that is given it, and so destroyed after it.
    shell::HeadlessUiThread ui;
    ui.setMessageSink([](const std::string&, const std::string& text) { writeOut(stderr, forTerminal(text) + "\n"); });
    app::Application application(ui, runDirectoryGbk);
    application.log().subscribe([](const std::string& text) { writeOut(stdout, forTerminal(text)); });
    ui.call([&] {
        application.loadHosts();
        application.shared().inputMode = inputMode;
    });
    // As in the window: from the end of start-up on, the process keeps to one processor.
    app::restrictToLowestProcessor();

    const std::string listPath =
        listFileArg.empty() ? application.runDirectory() + "/list.txt" : app::absoluteArgumentPath(listFileArg);
    // A list file that does not exist yet is no error: the list starts empty and the export
    // creates it.
    if (services::pathExists(listPath)) {
        const auto imported = ui.call([&] { return application.items().importListFile(listPath); });
        if (imported == shell::ListImportResult::OpenFailed) {
            // Writing the list back would replace rows that were never read.
            writeOut(stderr, "quillop-cli: cannot read the list file: " + forTerminal(listPath) + "\n");
            return 1;
        }
    }
    const std::size_t before = ui.call([&] { return application.items().count(); });
    {
        // The filler is given the crawler and so is declared after it; both are gone before the
        // rows are counted again.
        collect::ShopCrawler crawler(ui, application.items(), application.log(), application.shared());
        collect::ListFiller filler(ui, application.items(), application.log(), application.shared(), crawler);
        filler.AddToList(services::utf8ToGbk(address));
        // Without this wait, rows still arriving would be missing from the count and the file.
        crawler.waitForEnd();
    }
    const std::size_t after = ui.call([&] { return application.items().count(); });
    if (after == 0) {
        writeOut(stderr, "quillop-cli: added no rows; no list file was written\n");
        return 1;
    }
    if (!ui.call([&] { return application.items().exportListFile(listPath); })) {
        writeOut(stderr, "quillop-cli: cannot write the list file: " + forTerminal(listPath) + "\n");
        return 1;
    }
    const std::size_t added = after - before;
    writeOut(stderr, "quillop-cli: added " + std::to_string(added) + (added == 1 ? " row to " : " rows to ") +
                         forTerminal(listPath) + "\n");
    // Imported rows do not count: with 4 before and 4 after, the file is written back but the
    // status is 1.
    return added > 0 ? 0 : 1;
}

} // namespace quillop::cli
