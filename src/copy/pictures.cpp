/*
 * Downloads an item's pictures into the target's picture folder and makes the record refer to the
 * saved files. Pictures named in the description are found by pattern, and their addresses in
 * `desc` are swapped for local ones. Main and property pictures come from lists in the answer, are
 * saved as ".tbi" files and are entered in `pictures`. The record needs its title, item id and
 * cleaned description beforehand, as names and patterns build on them. A false result means that a
 * checkpoint ended the work, and changes made to the record until then remain. Workers share the
 * last name stamp, which is atomic.
 */
#include "copy/pictures.h"

#include "services/clock.h"
#include "services/file_io.h"
#include "services/http_client.h"
#include "services/md5.h"
#include "services/text.h"

#include <atomic>
#include <ctime>

namespace quillop::copy {

using services::decimal;

namespace {

// Prefixes are upper-case hex, two digits a byte. The list is initialised in place, so its backing
// array lives as long as the table; a Signature assigned from a temporary list would be left
// pointing at nothing.
struct Signature {
    std::initializer_list<std::string_view> prefixes;
    std::string_view extension;
};

// The first row that fits wins, so a prefix that begins another one would have to stand after it.
// The longest entry has 20 digits, just the ten bytes the callers convert; a longer one could
// never match.
const Signature kSignatures[] = {
    {{"FFD8", "3C21444F435459504520"}, "jpg"},
    {{"0000020000", "0000100000"}, "tga"},
    {{"474946383961", "474946383761"}, "gif"},
    {{"89504E47"}, "png"},
    {{"424D"}, "bmp"},
    {{"0A"}, "pcx"},
    {{"4D4D", "4949"}, "tiff"},
    {{"0000010001002020"}, "ico"},
    {{"0000020001002020"}, "cur"},
    {{"464F524D"}, "iff"},
    {{"52494646"}, "ani"},
};

std::string hexUpper(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative index.
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Row `n` of the signature table, or none.
const Signature* matchSignature(const std::string& hex) {
    for (const auto& row : kSignatures) {
        for (std::string_view prefix : row.prefixes) {
            // Data shorter than the prefix yields a shorter piece, which compares unequal, so
            // empty data matches no row.
            if (std::string_view(hex).substr(0, prefix.size()) == prefix) {
                return &row;
            }
        }
    }
    return nullptr;
}

// Milliseconds from 1970-01-01 08:00:00 to the local clock reading, both read as local times.
std::int64_t localMillisecondStamp() {
    const auto now = services::clock().now();
    // localtime_r splits the moment into local clock parts and timegm reads them back as if they
    // were UTC, which gives local seconds. Taking off 8 hours puts 08:00:00 on 1970-01-01 at 0, so
    // on a machine set to UTC+8 the stamp equals ordinary Unix milliseconds.
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // The remainder takes the sign of the dividend, so a clock before 1970 gives a negative `ms`:
    // -1 becomes 999.
    return (static_cast<std::int64_t>(timegm(&local)) - 8 * 3600) * 1000 + (ms < 0 ? ms + 1000 : ms);
}

// The highest stamp handed out so far, shared by the threads that call nextPictureName.
std::atomic<std::int64_t> lastStamp{0};

std::string progressPrefix(shell::WorkerContext& context) {
    return shell::timestampNow() + QL_GBK(" 线程：") + decimal(context.workerNumber());
}

std::string pictureLine(shell::WorkerContext& context, const std::string& middle, const std::string& text,
                        std::int32_t i, std::int32_t c, const std::string& ending) {
    return progressPrefix(context) + middle + decimal(context.rowNumber()) + "/" + decimal(context.totalItems()) +
           text + decimal(i) + "/" + decimal(c) + ending;
}

// The address a description picture is saved from: its Chinese characters as percent-encoded GBK bytes.
std::string saveAddress(std::string_view scheme, const std::string& sub, PictureTools& tools) {
    const std::int32_t found = tools.chineseMatcher.Execute(sub);
    if (found <= 0) {
        return std::string(scheme) + services::replaceAllIgnoreCase(sub, "amp;", "");
    }
    std::string result = sub;
    // Matches are taken from `sub` while the changes go into `result`. A character that occurs
    // twice is replaced everywhere at its first match, and its second match finds nothing left.
    // Each becomes its GBK bytes, such as "%D6%D0" for one character.
    for (std::int32_t j = 1; j <= found; ++j) {
        const std::string character = tools.chineseMatcher.SubMatch(j, 1);
        if (!character.empty()) {
            result = services::replaceAll(result, character, percentEncodeBytes(character));
        }
    }
    return std::string(scheme) + result;
}

// A fetch function set in the tools takes precedence and gets no `outcome`, so the caller's
// variable then keeps the value it started with.
std::string download(PictureTools& tools, const std::string& url, services::FetchOutcome* outcome = nullptr) {
    return tools.fetch ? tools.fetch(url) : fetchPictureBytes(url, outcome);
}

// How the description names its pictures: the pattern (its group is the address after `written`), the text
// that stands before that rest and goes with it when the address is made local (`kept` is put back), and the
// scheme the picture is fetched with. Plain addresses come first, in the order they always were; an address
// without a scheme ("//host/...") is fetched over https, as a page served today would.
struct DescriptionPattern {
    const char* pattern;
    std::string_view written;
    std::string_view kept;
    std::string_view scheme;
};

constexpr DescriptionPattern descriptionPatterns[] = {
    {"<IMG .*?\"http://(.*?)\".*?>", "http://", "", "http://"},
    {"background=\"\"http://(.*?)\"\"", "http://", "", "http://"},
    {"<IMG .*?\"https://(.*?)\".*?>", "https://", "", "https://"},
    {"background=\"\"https://(.*?)\"\"", "https://", "", "https://"},
    {"<IMG .*?\"//(.*?)\".*?>", "\"//", "\"", "https://"},
    {"background=\"\"//(.*?)\"\"", "\"//", "\"", "https://"},
};

// The marketplace's picture space: its own hosts, and alicdn.com, where it keeps its pictures today.
bool inTaobaoSpace(const std::string& sub) {
    // The word may stand anywhere in the address, in its path as well as in its host.
    if (services::findText(sub, "taobao") != services::npos) {
        return true;
    }
    const std::string host = services::UrlHost(sub);
    // The dot in the suffix matters: the host "img.alicdn.com" passes and "notalicdn.com" does
    // not.
    return host == "alicdn.com" || host.ends_with(".alicdn.com");
}

} // namespace

// The Chinese-character pattern never changes, so each worker's matcher is made with it once; the regex
// engine reads the \u escapes.
PictureTools::PictureTools() {
    chineseMatcher.Create("([\\u4e00-\\u9fa5])");
}

// Unknown data gives a message that ends in the hex of its first ten bytes, or fewer when there
// are fewer.
std::string pictureSignatureVerdict(std::string_view data) {
    const std::string hex = hexUpper(data.substr(0, 10));
    if (const Signature* row = matchSignature(hex)) {
        return std::string(row->extension);
    }
    return QL_GBK("你杯具了 无法识别 特征码:") + hex;
}

// The same test as pictureSignatureVerdict, but unknown or empty data counts as "jpg", so a file
// name built from the result has an extension in every case.
std::string detectPictureType(std::string_view data) {
    const Signature* row = matchSignature(hexUpper(data.substr(0, 10)));
    return row ? std::string(row->extension) : std::string("jpg");
}

// Encodes every byte, plain letters too ("a" becomes "%61"), so callers pass just the part that
// needs it.
std::string percentEncodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    const std::string hex = hexUpper(text);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += '%';
        out += hex[i];
        out += hex[i + 1];
    }
    return out;
}

std::string fetchPictureBytes(const std::string& url, services::FetchOutcome* outcome) {
    services::FetchOptions options;
    options.outcome = outcome;
    return services::HttpClient::Fetch(url, options);
}

// The name is an MD5 over stamp, title and item id, and the stamp makes it differ between pictures
// of one item. If the clock has not moved past the last stamp, last + 1 is taken. With 1000 as the
// last stamp and two threads both reading 1000, one gets 1001; the other's exchange fails, reloads
// `last` as 1001, and gets 1002.
std::string nextPictureName(std::string_view title, std::string_view itemId) {
    std::int64_t stamp = localMillisecondStamp();
    std::int64_t last = lastStamp.load();
    while (true) {
        const std::int64_t chosen = std::max(stamp, last + 1);
        if (lastStamp.compare_exchange_weak(last, chosen)) {
            stamp = chosen;
            break;
        }
    }
    return services::md5LowerHex(decimal(stamp) + std::string(title) + std::string(itemId));
}

// Without separators the title stays one folder level, and without dots it cannot become "..".
std::string descriptionFolderName(std::string_view title) {
    std::string name = services::replaceAll(title, "/", "");
    name = services::replaceAll(name, "\\", "");
    return services::replaceAll(name, ".", "");
}

bool downloadDescriptionPictures(shell::WorkerContext& context, ItemRecord& record, const PictureOptions& options,
                                 PictureTools& tools) {
    const std::string folder = context.target().pictureFolder + "/" + descriptionFolderName(record.title);
    for (const DescriptionPattern& form : descriptionPatterns) {
        tools.descriptionMatcher.Create(form.pattern);
        // Each form searches the description as the forms before it left it. The count is taken
        // before the loop starts to rewrite `desc`, so the "i/c" in the log keeps its total.
        const std::int32_t c = tools.descriptionMatcher.Execute(record.desc);
        if (c <= 0) {
            continue;
        }
        // Reached only when a form matched, so an item without such pictures leaves no empty
        // folder.
        if (!services::isFolder(folder)) {
            services::makeFolder(folder);
        }
        for (std::int32_t i = 1; i <= c; ++i) {
            const std::string sub = tools.descriptionMatcher.SubMatch(i, 1);
            // `remote` must equal the text in the description byte for byte to be replaced, so it
            // keeps any "amp;"; only the address used for fetching loses it.
            const std::string remote = std::string(form.written) + sub;
            const std::string plain = std::string(form.scheme) + services::replaceAllIgnoreCase(sub, "amp;", "");
            // The middle 16 of the 32 hex digits. They depend on the address alone, so a picture
            // used twice in a description gets the same file.
            const std::string shortName = services::md5LowerHex(sub).substr(8, 16);
            const auto line = [&](const std::string& middle, const std::string& text, const std::string& ending) {
                context.log(pictureLine(context, middle, text, i, c, ending));
            };
            // Built anew for each picture, so that a setting changed through `refresh` during the
            // run applies from the next picture on.
            PictureOptions current;
            current.taobaoSpaceOnly = options.taobaoSpaceOnly;
            current.failurePolicy = options.failurePolicy;
            if (options.refresh) {
                options.refresh(current);
            }

            // A skipped picture keeps its remote address in the description.
            if (current.taobaoSpaceOnly && !inTaobaoSpace(sub)) {
                line(QL_GBK("  正在下载第:"), QL_GBK(" 个宝贝 描述图片 "), QL_GBK("  非淘宝空间图片 已跳过") + "\r\n");
                continue;
            }
            line(QL_GBK("  正在下载第:"), QL_GBK(" 个宝贝 描述图片 "), "\r\n");
            if (!context.checkpoint()) {
                return false;
            }
            // This download only serves to find the type: the extension must be known before the
            // local address can be written. The bytes that are saved come from a later download.
            const std::string fileName = shortName + "." + detectPictureType(download(tools, plain));
            const std::string filePath = folder + "/" + fileName;
            // The description is already in its import-file form, quotes doubled; a folder named after the
            // title may hold one.
            const std::string localAddress =
                std::string(form.kept) + services::replaceAll("file://" + filePath, "\"", "\"\"");

            if (current.taobaoSpaceOnly) {
                // Replaces every occurrence of the address, so a later match of the same picture
                // finds nothing more to change.
                record.desc = services::replaceAllIgnoreCase(record.desc, remote, localAddress);
                if (!context.checkpoint()) {
                    return false;
                }
                services::writeFileAtomically(filePath, download(tools, plain));
                continue;
            }

            if (!context.checkpoint()) {
                return false;
            }
            // Preset because a fetch function from the tools never writes to it; the test for a
            // secure connection failure reads it either way.
            services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
            std::string bytes = download(tools, saveAddress(form.scheme, sub, tools), &outcome);
            if (bytes.empty() && services::isSecureConnectionFailure(outcome)) {
                context.log(progressPrefix(context) + "  " + services::secureConnectionFailureText(outcome, plain) +
                            "\r\n");
            }
            // Policy 2 takes the address out of the description at once and leaves the tag around
            // it. Policy 3 tries once more and takes it out if that fails too. Any other value
            // leaves the remote address standing.
            if (bytes.empty()) {
                if (current.failurePolicy == 2) {
                    record.desc = services::replaceAllIgnoreCase(record.desc, remote, std::string(form.kept));
                    line(QL_GBK("  第:"), QL_GBK(" 个宝贝 描述图片 字节集为0 已经删除 "), "\r\n");
                    continue;
                }
                if (current.failurePolicy != 3) {
                    continue;
                }
                line(QL_GBK("  第:"), QL_GBK(" 个宝贝 描述图片 字节集为0 正在重新下载 "), "\r\n");
                if (!context.checkpoint()) {
                    return false;
                }
                bytes = download(tools, saveAddress(form.scheme, sub, tools));
                if (bytes.empty()) {
                    record.desc = services::replaceAllIgnoreCase(record.desc, remote, std::string(form.kept));
                    line(QL_GBK("  第:"), QL_GBK(" 个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 "), "\r\n");
                    continue;
                }
            }
            // On this path the description is changed only once bytes have arrived, so a failed
            // picture never points to a local file.
            record.desc = services::replaceAllIgnoreCase(record.desc, remote, localAddress);
            services::writeFileAtomically(filePath, bytes);
        }
    }
    return true;
}

namespace {

// Main and property pictures share their steps; they differ in the list path, the texts and the entry.
bool downloadListedPictures(shell::WorkerContext& context, const services::XmlDocument& answer, ItemRecord& record,
                            PictureTools& tools, bool property) {
    const std::string listPath = property ? "item_get_response/item/prop_imgs" : "item_get_response/item/item_imgs";
    const std::string& sectionText =
        property ? QL_GBK("  个宝贝   销售属性图片数据！") : QL_GBK("  个宝贝   宝贝主图数据！");
    const std::string& pictureText = property ? QL_GBK("  张 销售属性图片数据... ") : QL_GBK("  张 宝贝主图数据... ");
    const std::string row = decimal(context.rowNumber()) + "/" + decimal(context.totalItems());
    const bool layout4 = context.layout() == 4;

    context.log(shell::timestampNow() + QL_GBK("  开始下载 第：") + row + sectionText + "\r\n");
    const std::int32_t c = answer.ChildCount(listPath);
    for (std::int32_t i = 1; i <= c; ++i) {
        context.log(shell::timestampNow() + QL_GBK("  正在下载 第：") + decimal(i) + "/" + decimal(c) + pictureText +
                    "\r\n");
        const std::string name = nextPictureName(record.title, record.itemId);
        const std::string member = listPath + "/@" + decimal(i);
        // In layout 4 a property entry reads name:1:0:properties|; and in the others
        // name:2:0:properties|; while the first main picture gives name:0:0:|; and name:1:0:|;
        // respectively. List members count from 1 but main picture positions from 0, hence i - 1.
        if (property) {
            record.pictures += name + (layout4 ? ":1:0:" : ":2:0:") + answer.GetText(member + "/properties") + "|;";
        } else {
            record.pictures += name + (layout4 ? ":0:" : ":1:") + decimal(i - 1) + ":|;";
        }
        // The entry is already in `pictures` here, so after a stop the last one may have no file.
        if (!context.checkpoint()) {
            return false;
        }
        const std::string bytes = download(tools, answer.GetText(member + "/url"));
        // The file name must be the entry's name plus ".tbi", as that name is the only link
        // between the two.
        services::writeFileAtomically(context.target().pictureFolder + "/" + name + ".tbi", bytes);
    }
    context.log(shell::timestampNow() + QL_GBK("  下载完毕 第：") + row + sectionText + "\r\n");
    return true;
}

} // namespace

bool downloadMainPictures(shell::WorkerContext& context, const services::XmlDocument& answer, ItemRecord& record,
                          PictureTools& tools) {
    return downloadListedPictures(context, answer, record, tools, false);
}

// Appends to the same `pictures` text as downloadMainPictures, so the order of the two calls
// decides the order of the entries.
bool downloadPropertyPictures(shell::WorkerContext& context, const services::XmlDocument& answer, ItemRecord& record,
                              PictureTools& tools) {
    return downloadListedPictures(context, answer, record, tools, true);
}

} // namespace quillop::copy
