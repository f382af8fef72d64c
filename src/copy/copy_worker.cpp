/*
 * Takes one claimed row from its item id to a finished import record. The answer is fetched first,
 * then the record is extracted from it, the pictures are downloaded, and the record is handed to
 * the run. A failing step ends the item early, so no import record is added for it. Settings
 * shared with the page are read on the UI thread.
 */
#include "copy/copy_worker.h"

#include "copy/import_file.h"
#include "copy/item_record.h"
#include "services/text.h"

namespace quillop::copy {

void CopyWorker::process(shell::WorkerContext& context, const shell::ItemListRow& row) {
    // Without an id the request would go out without num_iid, and every credential's answer would fail.
    if (services::trimBlanks(row.itemId).empty()) {
        context.log(shell::timestampNow() + QL_GBK(" 线程：") + services::decimal(context.workerNumber()) +
                    QL_GBK(" 第：") + services::decimal(context.rowNumber()) + "/" +
                    services::decimal(context.totalItems()) + QL_GBK(" 个宝贝 没有宝贝ID，已跳过") + "\r\n");
        return;
    }
    // answer_ is reused between items, and a stop can come before it is reloaded, leaving the
    // previous item's answer in it. So nothing may read it unless the outcome is Good.
    if (fetchItemAnswer(context, answer_, row.itemId, fetchSettings_) != FetchOutcome::Good) {
        return;
    }
    // The settings are read when they are needed: the page may change during a run.
    const shell::CopyOptions options = context.ui().call([&] { return context.shared().options; });
    const ItemProgress progress{context.workerNumber(), context.rowNumber(), context.totalItems()};
    ItemRecord record =
        extractItemRecord(DocumentAnswer<services::XmlDocument>(answer_), row, options, context.layout(), progress,
                          [&](const std::string& text) { context.log(text); });

    // Read a second time so that a change made while the record was extracted still counts for the
    // pictures.
    const shell::CopyOptions pictureOptions = context.ui().call([&] { return context.shared().options; });
    if (pictureOptions.downloadDescPictures) {
        PictureOptions picture{pictureOptions.taobaoSpaceOnly, pictureOptions.descPictureFailurePolicy, {}};
        // Lets the download take up changes to these two settings midway; whether description
        // pictures are loaded at all stays decided for this item. It holds the context by
        // reference and must not outlive this call.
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
    // Property pictures are tried only once the main pictures have succeeded.
    if (!downloadMainPictures(context, answer_, record, pictures_) ||
        !downloadPropertyPictures(context, answer_, record, pictures_)) {
        return;
    }
    if (!record.title.empty()) {
        context.addImportRecord(
            buildImportRecord(record, context.layout(),
                              context.shared().hosts.mallItemPageScheme + context.shared().hosts.mallItemPageHost));
    }
}

shell::ItemWorkFactory copyWorkFactory(ItemFetchSettings fetchSettings) {
    // The worker number is ignored: all workers are made alike, with their own copy of the
    // settings.
    return [fetchSettings](int) { return std::make_unique<CopyWorker>(fetchSettings); };
}

} // namespace quillop::copy
