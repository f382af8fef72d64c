#pragma once

// The item's pictures as local files: description pictures (with their addresses in the description made
// local), main pictures and sales-property pictures (".tbi" files listed in the record's picture entries).

#include "copy/item_record.h"
#include "services/http_client.h"
#include "services/regex_matcher.h"
#include "services/xml_document.h"
#include "shell/run_control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillop::copy {

// The extension for a picture's first bytes; "jpg" when no signature is recognised (the detector's own text
// for that case holds a colon and is no usable file name).
std::string detectPictureType(std::string_view data);
// The detector's verdict as written in the signature table, the unrecognised text included.
std::string pictureSignatureVerdict(std::string_view data);

// Every byte as "%" and two upper-case hexadecimal digits.
std::string percentEncodeBytes(std::string_view text);

// A plain GET through the HTTP client's request profile; empty on any failure, whose kind goes to `outcome`
// when given.
std::string fetchPictureBytes(const std::string& url, services::FetchOutcome* outcome = nullptr);

// The name of a main or property picture: 32 lower-case hexadecimal digits of the MD5 of the millisecond
// stamp, the title and the item id. The stamp is never the same twice in the process, so two pictures of an
// item can not overwrite each other even when the clock has not moved.
std::string nextPictureName(std::string_view title, std::string_view itemId);

// The folder name a title gives: the title without "/", "\" and ".".
std::string descriptionFolderName(std::string_view title);

// What the description picture downloads read of the settings.
struct PictureOptions {
    bool taobaoSpaceOnly = false;
    int failurePolicy = 0;
    // When given, sets both fields again before each picture: the settings page may change during a run.
    std::function<void(PictureOptions&)> refresh;
};

// The tools one worker owns for its pictures.
struct PictureTools {
    PictureTools();
    services::RegexMatcher descriptionMatcher;
    services::RegexMatcher chineseMatcher;
    // The download; fetchPictureBytes unless a test gives another.
    std::function<std::string(const std::string& url)> fetch;
};

// Each returns false when the run was stopped: the item is then dropped.
bool downloadDescriptionPictures(shell::WorkerContext& context, ItemRecord& record, const PictureOptions& options,
                                 PictureTools& tools);
bool downloadMainPictures(shell::WorkerContext& context, const services::XmlDocument& answer, ItemRecord& record,
                          PictureTools& tools);
bool downloadPropertyPictures(shell::WorkerContext& context, const services::XmlDocument& answer, ItemRecord& record,
                              PictureTools& tools);

} // namespace quillop::copy
