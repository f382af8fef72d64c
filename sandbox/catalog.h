#pragma once

// The marketplace's goods, generated from a seed so that every run with the same settings serves the same
// shops, items, prices and pictures. Texts are UTF-8 here; each party converts them as it serves them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::sandbox {

// The three result-list layouts a shop's search pages come in.
enum class ListTemplate { Plain, DesignedShop, ShopStreet };

// How a shop's result pages are shaped.
enum class PageShape {
    Normal,
    // Over 512000 bytes, the item list standing between the first "下一页" and the "到第" after it, with
    // recommended items before that.
    Large,
    // Over 512000 bytes with no "到第" after the first "下一页".
    LargeWithoutJump,
    // Every item on one page, without page navigation (no page-info element).
    WithoutPageInfo,
    // In the plain layout, the second entry of each page links to its item with the id as the last query key,
    // and the fourth has no price.
    Irregular,
};

struct CatalogSku {
    std::string skuId;
    std::string properties;     // "1627207:28341;20509:28315"
    std::string propertiesName; // "1627207:28341:颜色分类:黑色;20509:28315:尺码:M"
    std::string price;
    std::string outerId;
    int quantity = 0;
};

struct PropertyPicture {
    std::string properties; // "1627207:28341"
    std::string url;
};

struct CatalogItem {
    std::string id;
    int shop = 0;         // from 1
    std::string category; // the shop category number, used as both scid and catId
    std::string title;
    std::string price;
    int num = 0;
    std::string cid;
    std::string sellerCids;
    std::string props;
    std::string inputPids;
    std::string inputStr;
    std::string propertyAlias;
    std::string outerId;
    std::string approveStatus;
    bool hasDiscount = false;
    bool hasInvoice = false;
    bool hasWarranty = false;
    bool hasShowcase = false;
    int validThru = 7;
    std::string listTime;
    std::string modified;
    std::string delistTime;
    std::string postageId;
    std::string state;
    std::string city;
    std::string freightPayer;
    std::string postFee;
    std::string expressFee;
    std::string emsFee;
    std::string desc; // HTML
    std::vector<std::string> mainPictures;
    std::vector<PropertyPicture> propertyPictures;
    std::vector<std::string> descriptionPictures; // every picture address in `desc`, in order
    std::vector<CatalogSku> skus;
};

struct CatalogShop {
    int number = 0;
    std::string name;
    ListTemplate layout = ListTemplate::Plain;
    PageShape shape = PageShape::Normal;
    std::vector<std::string> categories;
};

struct CatalogSettings {
    std::uint64_t seed = 1;
    int items = 60;
    int shops = 6;
    int pageSize = 4;
    int port = 0;                   // goes into every address the catalog holds
    std::string scheme = "http://"; // begins every address the catalog holds
};

class Catalog {
public:
    explicit Catalog(const CatalogSettings& settings);

    const CatalogSettings& settings() const { return settings_; }
    const std::vector<CatalogItem>& items() const { return items_; }
    const std::vector<CatalogShop>& shops() const { return shops_; }
    const CatalogItem* findItem(std::string_view id) const;
    const CatalogShop* findShop(int number) const;
    // The shop's items in catalog order; only one category's when `category` is not empty.
    std::vector<const CatalogItem*> shopItems(int shop, std::string_view category) const;

    // The scheme + "item.localhost:PORT/item.htm?id=" + id
    std::string itemPageAddress(const CatalogItem& item) const;
    // The whole catalog as a list file (GBK, CR LF): name||itemId||price||address, the name being the title.
    std::string listFileText() const;
    // One tab-separated UTF-8 line per item, after a header line, for people and tests.
    std::string summaryText() const;

private:
    CatalogSettings settings_;
    std::vector<CatalogShop> shops_;
    std::vector<CatalogItem> items_;
};

// The one picture path holding Chinese characters, as it arrives once decoded: GBK bytes.
std::string chinesePicturePathGbk();
// The same path in UTF-8, as the item's description holds it.
std::string_view chinesePicturePath();

} // namespace quillop::sandbox
