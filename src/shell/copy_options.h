#pragma once

// The copy rules of the settings page. The page's controls and this model are the same state: the GUI binds
// its widgets to it and the workers read it through the UI port at the moment they need a value.

#include <array>
#include <string>

namespace quillop::shell {

struct ReplacementPair {
    std::string from; // the left box of a "替换" row
    std::string to;   // its right box
};

struct CopyOptions {
    bool downloadDescPictures = false;
    bool taobaoSpaceOnly = false;
    // The settings load enables the taobao-only box only when description pictures are on.
    bool taobaoSpaceOnlyEnabled = false;
    bool adjustPrice = false;
    bool uniformStock = false;
    // The failure policy list as shown: 0 when no item is shown, else 1 to 3. The list starts with no item
    // shown; the settings load selects one unless the stored value is unknown.
    int shownFailurePolicy = 0;
    std::string pricePercent = "100";
    std::string priceDecimals = "0";
    std::string stockValue = "100";
    // The rows "替换一", "替换二", "替换三" in that order.
    std::array<ReplacementPair, 3> replacements;
    // The layout radio buttons as shown: true when "4.X" is checked.
    bool layout4Checked = false;

    // In-memory values, set only by the settings load and save.
    int descPictureFailurePolicy = 0;
    int importLayout = 5;
};

} // namespace quillop::shell
