#pragma once

// One copy worker, made on its own thread when a run starts, doing each item it claims: the answer, the record
// with its copy rules, the pictures, and the import record. Its document and matchers live as long as it does.

#include "copy/item_fetch.h"
#include "copy/pictures.h"
#include "services/xml_document.h"
#include "shell/run_control.h"

#include <memory>

namespace quillop::copy {

class CopyWorker : public shell::ItemWork {
public:
    explicit CopyWorker(ItemFetchSettings fetchSettings) : fetchSettings_(std::move(fetchSettings)) {}
    void process(shell::WorkerContext& context, const shell::ItemListRow& row) override;

    // Tests give their own downloads.
    PictureTools& pictureTools() { return pictures_; }

private:
    ItemFetchSettings fetchSettings_;
    services::XmlDocument answer_;
    PictureTools pictures_;
};

// The factory run control creates each worker's work with.
shell::ItemWorkFactory copyWorkFactory(ItemFetchSettings fetchSettings);

} // namespace quillop::copy
