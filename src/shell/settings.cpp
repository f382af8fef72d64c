/*
 * Moves the copy options between memory and a profile file in which each value is found by section
 * and key. Loading reads the whole file once and takes every key from that text, while saving
 * rewrites the file key by key and remembers the first failure. Both directions also set the
 * fields that follow from the page, such as the import layout. Choosing a save path writes
 * nothing: it fills the output target and reports whether a base name came out.
 */
#include "shell/settings.h"

#include "services/file_failure.h"
#include "services/file_io.h"
#include "services/profile_file.h"
#include "services/text.h"

#include <cerrno>
#include <optional>

namespace quillop::shell {

using services::profileValue;
using services::writeProfileString;

namespace {

const std::string& checkedText() {
    return QL_GBK("真");
}

const std::string& uncheckedText() {
    return QL_GBK("假");
}

// The right box of "替换二" is kept under to3 and that of "替换三" under to2; files already written rely on it.
constexpr const char* kReplaceFromKeys[3] = {"1", "2", "3"};
constexpr const char* kReplaceToKeys[3] = {"to1", "to3", "to2"};

class SettingsReader {
public:
    explicit SettingsReader(std::string_view path) {
        // A missing or unreadable file reads as one without any key.
        if (!services::readWholeFile(path, text_)) {
            text_.clear();
        }
    }
    // A missing key and a key with an empty value look the same to the caller, so defaults are
    // chosen on empty text.
    std::string text(std::string_view section, std::string_view key) const {
        return profileValue(text_, section, key).value_or(std::string());
    }
    // Only the exact stored text counts as checked; a missing key or any other value reads as
    // unchecked.
    bool checked(std::string_view section, std::string_view key) const { return text(section, key) == checkedText(); }

private:
    std::string text_;
};

// Keeps going after a failed write, so one bad key does not stop the others, and a later success
// does not clear the failure.
class SettingsWriter {
public:
    explicit SettingsWriter(std::string_view path) : path_(path) {}
    void text(std::string_view section, std::string_view key, std::string_view value) {
        // Cleared first, so that a failure that sets no errno is recorded as 0 and not with the
        // number of some earlier call.
        errno = 0;
        if (!writeProfileString(path_, section, key, value) && allWritten_) {
            allWritten_ = false;
            firstError_ = errno;
        }
    }
    void checked(std::string_view section, std::string_view key, bool on) {
        text(section, key, on ? checkedText() : uncheckedText());
    }
    bool allWritten() const { return allWritten_; }
    // Why the first failed write failed (GBK).
    std::string failureReason() const { return services::writeFailureReason(path_, firstError_); }

private:
    std::string path_;
    bool allWritten_ = true;
    // Has a meaning only once `allWritten_` is false.
    int firstError_ = 0;
};

} // namespace

std::string settingsFilePath(std::string_view runDirectory) {
    return std::string(runDirectory) + "/options/options.ini";
}

void loadSettings(CopyOptions& options, std::string_view settingsPath) {
    SettingsReader file(settingsPath);
    options.downloadDescPictures = file.checked("DL_PIC", "download");
    options.taobaoSpaceOnly = file.checked("DL_PIC", "taobao_only");
    options.adjustPrice = file.checked("PR_INFO", "p_type");
    options.uniformStock = file.checked("PR_INFO", "n_type");
    // Follows the download box alone; the stored `taobao_only` value is kept even while its box is
    // disabled.
    options.taobaoSpaceOnlyEnabled = options.downloadDescPictures;

    const std::string fall = file.text("DL_PIC", "fall");
    std::optional<int> policy;
    // An absent value means 3. Unknown text such as "7" leaves `policy` unset, and both policy
    // fields then keep what they held before the load.
    if (fall.empty() || fall == "3") {
        policy = 3;
    } else if (fall == "1") {
        policy = 1;
    } else if (fall == "2") {
        policy = 2;
    }
    if (policy) {
        options.shownFailurePolicy = *policy;
        options.descPictureFailurePolicy = *policy;
    }

    options.pricePercent = file.text("PR_INFO", "price");
    options.priceDecimals = file.text("PR_INFO", "price_num");
    options.stockValue = file.text("PR_INFO", "num");
    for (int i = 0; i < 3; ++i) {
        options.replacements[i].from = file.text("REPLACE", kReplaceFromKeys[i]);
    }
    for (int i = 0; i < 3; ++i) {
        options.replacements[i].to = file.text("REPLACE", kReplaceToKeys[i]);
    }

    // Only "4" selects layout 4; a missing key or any other text gives 5.
    options.layout4Checked = file.text("SAVE", "type") == "4";
    options.importLayout = options.layout4Checked ? 4 : 5;
}

bool saveSettings(CopyOptions& options, std::string_view settingsPath, UiThread& ui) {
    SettingsWriter file(settingsPath);
    file.checked("DL_PIC", "download", options.downloadDescPictures);
    file.checked("DL_PIC", "taobao_only", options.taobaoSpaceOnly);
    file.checked("PR_INFO", "p_type", options.adjustPrice);
    file.checked("PR_INFO", "n_type", options.uniformStock);

    const int policy = options.shownFailurePolicy;
    // The check boxes are already in the file here, but the keys below are not, and
    // `descPictureFailurePolicy` keeps its former value.
    if (policy < 1 || policy > 3) {
        ui.messageBox(QL_GBK("信息："), QL_GBK("请设置图片下载失败处理方式"));
        return false;
    }
    file.text("DL_PIC", "fall", services::decimal(policy));
    options.descPictureFailurePolicy = policy;

    file.text("PR_INFO", "price", options.pricePercent);
    file.text("PR_INFO", "price_num", options.priceDecimals);
    file.text("PR_INFO", "num", options.stockValue);
    for (int i = 0; i < 3; ++i) {
        file.text("REPLACE", kReplaceFromKeys[i], options.replacements[i].from);
    }
    for (int i = 0; i < 3; ++i) {
        // Loading uses the same key table, so `replacements[1].to` is written under to3 and read
        // back from to3.
        file.text("REPLACE", kReplaceToKeys[i], options.replacements[i].to);
    }

    file.text("SAVE", "type", options.layout4Checked ? "4" : "5");
    options.importLayout = options.layout4Checked ? 4 : 5;

    // Looked at only after all keys were tried; the in-memory fields are set by now, even when a
    // write failed.
    if (!file.allWritten()) {
        ui.messageBox(QL_GBK("提示"),
                      QL_GBK("配置保存失败：") + std::string(settingsPath) + "\n" + file.failureReason());
        return false;
    }
    ui.messageBox(QL_GBK("提示"), QL_GBK("已经保存！"));
    return true;
}

bool browseSavePath(OutputTarget& output, std::string_view chosenPath, UiThread& ui) {
    output.savePath = std::string(chosenPath);
    if (services::findText(output.savePath, ".") == services::npos) {
        output.savePath += ".csv";
    }
    deriveOutputTarget(output, output.savePath);
    // "/out/items" becomes "/out/items.csv" with base name "items". "/out/" becomes "/out/.csv",
    // whose name starts with the dot, so the base name is empty and the choice is refused.
    if (!output.outputBaseName.empty()) {
        return true;
    }
    ui.messageBox(QL_GBK("提示"), QL_GBK("请检查文件名是否正确！"));
    output.savePath.clear();
    return false;
}

} // namespace quillop::shell
