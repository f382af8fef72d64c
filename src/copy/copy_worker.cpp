#include "copy/copy_worker.h"

#include "copy/import_file.h"
#include "copy/item_record.h"

namespace quillop::copy {

void CopyWorker::process(shell::WorkerContext& context, const shell::ItemListRow& row) {
    if (!fetchItemRecord(context, answer_, row.itemId, fetchSettings_)) {
        return;
    }
    // The settings are read when they are needed: the page may change during a run.
    const shell::CopyOptions options = context.ui().call([&] { return context.shared().options; });
    const ItemProgress progress{context.workerNumber(), context.rowNumber(), context.totalItems()};
    ItemRecord record =
        extractItemRecord(DocumentAnswer<services::XmlDocument>(answer_), row, options, context.layout(), progress,
                          [&](const std::string& text) { context.log(text); });

    const shell::CopyOptions pictureOptions = context.ui().call([&] { return context.shared().options; });
    if (pictureOptions.downloadDescPictures) {
        PictureOptions picture{pictureOptions.taobaoSpaceOnly, pictureOptions.descPictureFailurePolicy, {}};
        picture.refresh = [&context](PictureOptions& current) {
            context.ui().run([&] {
                current.taobaoSpaceOnly = context.shared().options.taobaoSpaceOnly;
                current.failurePolicy = context.shared().options.descPictureFailurePolicy;
            });
        };
        if (!downloadDescriptionPictures(context, record, picture, pictures_)) {
            return;
        }
    }
    if (!downloadMainPictures(context, answer_, record, pictures_) ||
        !downloadPropertyPictures(context, answer_, record, pictures_)) {
        return;
    }
    if (!record.title.empty()) {
        context.addImportRecord(buildImportRecord(record, context.layout(), context.shared().hosts.mallItemPageHost));
    }
}

shell::ItemWorkFactory copyWorkFactory(ItemFetchSettings fetchSettings) {
    return [fetchSettings](int) { return std::make_unique<CopyWorker>(fetchSettings); };
}

} // namespace quillop::copy
