/*
 * Builds a repeatable set of shops, items, sales combinations, pictures and description HTML from
 * a few settings, then answers lookups over it. The constructor does all the generating: shops
 * come first because items take their category from them, and each item then draws from a
 * generator of its own. Special titles and pictures are tied to the item's index through
 * remainders such as i % 8, not to the draws, so they turn up whatever the seed. Afterwards the
 * lookups hand out pointers into the stored vectors, and the two text exports walk the same items
 * in order.
 */
#include "catalog.h"

#include "hosts.h"
#include "services/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillop::sandbox {

namespace {

// SplitMix64: small, fast, and the same sequence on every platform (unlike the standard distributions).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1. The bound must be above zero, since the remainder divides by it. Every
    // call uses up one draw, so adding or removing one changes the values an item draws after it.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& values) {
        return values[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    std::uint64_t state_;
};

struct Product {
    const char* name;
    const char* cid;
};

const std::array<const char*, 7> prefixes{"2013夏季新款", "秋冬新品", "【包邮】", "正品特价", "春装新款", "★热卖★", ""};
const std::array<const char*, 6> styles{"韩版", "欧美风", "日系", "复古", "简约", "时尚"};
const std::array<const char*, 7> adjectives{"修身", "宽松", "显瘦", "百搭", "加厚", "纯棉", "透气"};
const std::array<Product, 10> products{{{"连衣裙", "50010850"},
                                        {"短袖T恤", "50000671"},
                                        {"牛仔裤", "50010167"},
                                        {"雪纺衫", "162116"},
                                        {"针织开衫", "50008901"},
                                        {"休闲鞋", "50012906"},
                                        {"双肩包", "50012010"},
                                        {"保温杯", "50016348"},
                                        {"羽绒服", "50008899"},
                                        {"床品四件套", "50008779"}}};
const std::array<const char*, 6> suffixes{"女", "男士", "包邮", "送运费险", "大码", "特价"};
const std::array<const char*, 6> sentences{"面料柔软舒适，透气性好",   "做工精细，走线平整",
                                           "版型修身，穿着显瘦",       "百搭款式，日常出行都合适",
                                           "实物拍摄，颜色以实物为准", "支持七天无理由退换"};
const std::array<const char*, 6> shopNames{"韩衣都舍旗舰店", "木子家居馆", "城南旧事女装",
                                           "优品数码专营店", "港风运动馆", "小城故事手作"};
struct Place {
    const char* state;
    const char* city;
};
const std::array<Place, 5> places{
    {{"浙江", "杭州"}, {"广东", "广州"}, {"上海", "上海"}, {"江苏", "苏州"}, {"福建", "泉州"}}};
struct PropertyValue {
    const char* id;
    const char* name;
};
const std::array<PropertyValue, 5> colours{
    {{"28341", "黑色"}, {"28320", "白色"}, {"28326", "红色"}, {"28338", "蓝色"}, {"3232483", "军绿色"}}};
const std::array<PropertyValue, 3> sizes{{{"28314", "S"}, {"28315", "M"}, {"28316", "L"}}};
const std::array<const char*, 4> pictureKinds{"jpg", "png", "gif", "bmp"};

constexpr const char* chinesePath = "/imgextra/宝贝详情/细节图01.jpg";

// Expects a non-negative amount. The remainder is padded to two digits, so 1005 gives "10.05".
std::string amount(int cents) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d.%02d", cents / 100, cents % 100);
    return buffer;
}

std::string dateTime(int month, int day, int hour, int minute, int second) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2013-%02d-%02d %02d:%02d:%02d", month, day, hour, minute, second);
    return buffer;
}

// The branches use different numbers of draws: none for an index ending in 3, two for one ending
// in 7, four otherwise. That shifts the same item's later values but no other item's, as each item
// has its own generator.
std::string makeTitle(Random& random, std::size_t index, const Product& product) {
    if (index % 10 == 7) {
        // Marks the title clean-up turns into blanks, and entities the answer must escape.
        return std::string("【Tom&Jerry's】") + random.pick(styles) + "|" + random.pick(adjectives) + product.name +
               " No.1 *限量款*?";
    }
    if (index % 10 == 3) {
        // Traditional characters whose second GBK byte is "\" (運, 錦) or "|" (質).
        return std::string("港版質感 運動") + product.name + " 錦綸面料";
    }
    return std::string(random.pick(prefixes)) + random.pick(styles) + random.pick(adjectives) + product.name + " " +
           random.pick(suffixes);
}

} // namespace

std::string_view chinesePicturePath() {
    return chinesePath;
}

std::string chinesePicturePathGbk() {
    return services::utf8ToGbk(chinesePath);
}

Catalog::Catalog(const CatalogSettings& settings) : settings_(settings) {
    const std::string picturesAt = settings.scheme + hostAddress(pictureHost, settings.port);
    const std::string otherPicturesAt = settings.scheme + hostAddress(otherPictureHost, settings.port);
    // Over https, the other host's pictures are written as today's pages often do: without a scheme.
    const bool otherProtocolRelative = settings.scheme == "https://";

    for (int s = 1; s <= settings.shops; ++s) {
        CatalogShop shop;
        shop.number = s;
        shop.name = shopNames[static_cast<std::size_t>(s - 1) % shopNames.size()];
        // Layout and shape both follow from this cycle of seven, so each special shape meets one
        // fixed layout: shop 4 is Plain and Large, shop 7 is Plain and Irregular. With fewer than
        // seven shops, Irregular does not occur.
        const int kind = (s - 1) % 7;
        shop.layout = kind % 3 == 0   ? ListTemplate::Plain
                      : kind % 3 == 1 ? ListTemplate::DesignedShop
                                      : ListTemplate::ShopStreet;
        shop.shape = kind == 3   ? PageShape::Large
                     : kind == 4 ? PageShape::LargeWithoutJump
                     : kind == 5 ? PageShape::WithoutPageInfo
                     : kind == 6 ? PageShape::Irregular
                                 : PageShape::Normal;
        shop.categories = {std::to_string(s * 100000 + 1001), std::to_string(s * 100000 + 1002)};
        shops_.push_back(std::move(shop));
    }

    for (int n = 0; n < settings.items; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // Seeding by item index makes an item independent of how many draws the ones before it
        // took. Raising the item count with the other settings unchanged therefore leaves the
        // earlier items as they were.
        Random random(settings.seed * 0x100000001B3ULL + i + 1);
        CatalogItem item;
        // The draw stays below the step of 100000, so ids are distinct and ascending: item 3 falls
        // between 520000300000 and 520000399999.
        item.id = std::to_string(520000000000LL + static_cast<long long>(n) * 100000 + random.below(100000));
        // Deals the items out to the shops in turn: with 6 shops, item 7 goes to shop 2. Shop 0
        // means none, and such an item keeps an empty category.
        item.shop = settings.shops > 0 ? n % settings.shops + 1 : 0;
        if (settings.shops > 0) {
            // The first three items of a shop fill its first category, the rest its second.
            item.category = shops_[static_cast<std::size_t>(item.shop - 1)].categories[n / settings.shops < 3 ? 0 : 1];
        }
        const Product& product = random.pick(products);
        item.title = makeTitle(random, i, product);
        const int priceCents = 990 + random.below(50000);
        item.price = amount(priceCents);
        item.num = 10 + random.below(990);
        item.cid = product.cid;
        item.sellerCids = item.category.empty() ? "" : "," + item.category + ",";
        item.outerId = "QL" + item.id.substr(item.id.size() - 6);
        item.approveStatus = i % 8 == 6 ? "instock" : "onsale";
        item.hasDiscount = random.below(2) == 1;
        item.hasInvoice = random.below(2) == 1;
        item.hasWarranty = i % 2 == 0;
        item.hasShowcase = random.below(3) == 0;
        item.validThru = i % 2 == 0 ? 7 : 14;
        // Months stop at 6 and days at 28, so the dates derived below, at most one month on, are
        // real calendar dates without any carrying.
        const int month = 1 + random.below(6), day = 1 + random.below(28);
        const int hour = random.below(24), minute = random.below(60), second = random.below(60);
        item.listTime = dateTime(month, day, hour, minute, second);
        // The hour wraps at midnight without moving the day; the added month keeps this time after
        // the listing time all the same.
        item.modified = dateTime(month + 1, day, (hour + 3) % 24, minute, second);
        item.delistTime = dateTime(month + (item.validThru == 7 ? 0 : 1), day, hour, minute, second);
        item.postageId = i % 4 == 0 ? std::to_string(3100000 + random.below(90000)) : "";
        const Place& place = random.pick(places);
        item.state = place.state;
        item.city = place.city;
        item.freightPayer = i % 3 == 1 ? "buyer" : "seller";
        item.postFee = item.freightPayer == "buyer" ? "10.00" : "0.00";
        item.expressFee = item.freightPayer == "buyer" ? "15.00" : "0.00";
        item.emsFee = item.freightPayer == "buyer" ? "25.00" : "0.00";
        if (i % 5 == 1) {
            item.inputPids = "20000";
            item.inputStr = "Quillop/奎洛普";
        }

        // 0 to 6 sales-property combinations over colour and size.
        const int skuCount = static_cast<int>(i % 7);
        const int sizeCount = skuCount >= 2 ? 2 : 1;
        std::vector<const PropertyValue*> usedColours;
        for (int k = 0; k < skuCount; ++k) {
            // Sizes vary fastest: five combinations over two sizes give colours 0,0,1,1,2 and
            // sizes 0,1,0,1,0. Six combinations, the most there are, need three colours, so no
            // pair of colour and size repeats.
            const PropertyValue& colour = colours[static_cast<std::size_t>(k / sizeCount) % colours.size()];
            const PropertyValue& size = sizes[static_cast<std::size_t>(k % sizeCount)];
            // Comparing addresses works because each colour is one element of the constant array.
            // The list keeps the order of first use and feeds the properties, the aliases and the
            // colour pictures below.
            if (std::find(usedColours.begin(), usedColours.end(), &colour) == usedColours.end()) {
                usedColours.push_back(&colour);
            }
            CatalogSku sku;
            // k is 5 at most, so a step of ten per item keeps the ids apart: item 12 with k = 3
            // gives 30000000123.
            sku.skuId = std::to_string(30000000000LL + static_cast<long long>(n) * 10 + k);
            sku.properties = std::string("1627207:") + colour.id + ";20509:" + size.id;
            sku.propertiesName = std::string("1627207:") + colour.id + ":颜色分类:" + colour.name +
                                 ";20509:" + size.id + ":尺码:" + size.name;
            sku.price = amount(priceCents + (k % sizeCount) * 500);
            sku.outerId = item.outerId + "-" + std::to_string(k + 1);
            sku.quantity = 1 + random.below(200);
            item.skus.push_back(std::move(sku));
        }
        item.props = "20000:" + std::to_string(3275069 + n);
        for (const auto* colour : usedColours) {
            item.props += std::string(";1627207:") + colour->id;
            item.propertyAlias += std::string(item.propertyAlias.empty() ? "" : ";") + "1627207:" + colour->id + ":" +
                                  colour->name + "（实拍）";
        }
        // sizeCount is 1 even when there are no combinations, so without this test a size would be
        // listed that no combination has.
        if (skuCount > 0) {
            for (int k = 0; k < sizeCount; ++k) {
                item.props += std::string(";20509:") + sizes[static_cast<std::size_t>(k)].id;
            }
        }

        const std::string uploaded = picturesAt + "/bao/uploaded/i" + std::to_string(1 + n % 4) + "/T1" + item.id;
        const int mainCount = 1 + static_cast<int>(i % 5);
        for (int j = 0; j < mainCount; ++j) {
            // Items 3, 10, 17 and so on get their last main picture under /empty. Inserting at
            // picturesAt.size() puts that segment directly after the host address, ahead of the
            // path.
            const bool empty = i % 7 == 3 && j == mainCount - 1;
            std::string url = uploaded + "_" + std::to_string(j + 1) + "." + pictureKinds[(i + j) % 4];
            if (empty) {
                url.insert(picturesAt.size(), "/empty");
            }
            item.mainPictures.push_back(url);
        }
        if (skuCount > 0 && i % 4 != 2) {
            for (const auto* colour : usedColours) {
                item.propertyPictures.push_back(
                    {std::string("1627207:") + colour->id, uploaded + "_c" + colour->id + ".png"});
            }
        }

        // Description pictures.
        const std::string extra = picturesAt + "/imgextra/i" + std::to_string(1 + n % 4) + "/" + item.id + "_d";
        const int descCount = 1 + static_cast<int>(i % 3);
        for (int j = 0; j < descCount; ++j) {
            std::string url = extra + std::to_string(j + 1) + "." + pictureKinds[(i + j + 1) % 4];
            if (i % 6 == 2 && j == 0) {
                url.insert(picturesAt.size(), "/empty");
            }
            // Item 4 has two description pictures, and its second is rebuilt here with the .avif
            // ending in place of the one picked above.
            if (i % 9 == 4 && j == descCount - 1) {
                url = extra + std::to_string(j + 1) + ".avif";
            }
            item.descriptionPictures.push_back(url);
        }
        if (n == 0) {
            item.descriptionPictures.push_back(picturesAt + chinesePath);
        }
        if (i % 8 == 5) {
            item.descriptionPictures.push_back(extra + "9.jpg?size=750x750&q=90");
        }
        // Item 9 thus lists its first picture twice. front() is valid because descCount is at
        // least 1.
        if (i % 10 == 9) {
            item.descriptionPictures.push_back(item.descriptionPictures.front());
        }
        if (i % 4 == 1) {
            item.descriptionPictures.push_back(otherPicturesAt + "/photos/" + item.id + ".jpg");
        }

        std::string& d = item.desc;
        d = "<p><span style=\"font-size:14px;color:#333333;\">" + item.title + "</span></p>\r\n";
        d += std::string("<p>") + random.pick(sentences) + "，" + random.pick(sentences) + "。</p>\r\n";
        for (const auto& url : item.descriptionPictures) {
            std::string html = url;
            // Escapes only the HTML copy, while the list keeps the plain address. The ampersand
            // stays in place after the insertion, so the search must go on from at + 1 or it would
            // find the same one forever.
            for (std::size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1)) {
                html.insert(at + 1, "amp;");
            }
            // Drops "https:" and keeps the two slashes: the scheme is 8 characters long and 6 are
            // erased. The picture list still holds the full address.
            if (otherProtocolRelative && html.starts_with(otherPicturesAt)) {
                html.erase(0, settings.scheme.size() - 2);
            }
            d += "<p><img align=\"absmiddle\" src=\"" + html + "\"></p>\r\n";
        }
        // Added after the loop above so that it appears only as a table background and not as an
        // image too. Being last in both places, it keeps the list in description order.
        if (i % 5 == 0) {
            const std::string background = picturesAt + "/imgextra/bg/" + item.id + "_bg.gif";
            item.descriptionPictures.push_back(background);
            d += "<table width=\"750\"><tr><td background=\"" + background + "\">&nbsp;</td></tr></table>\r\n";
        }
        d += "<p>尺码: S,M,L&nbsp;&nbsp;温馨提示：\"正品保证\"，颜色以实物为准。</p>";
        items_.push_back(std::move(item));
    }
}

// A linear search, null when the id is unknown. The pointer leads into items_, so it is valid only
// while this catalog keeps its items.
const CatalogItem* Catalog::findItem(std::string_view id) const {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const CatalogItem& item) { return item.id == id; });
    return found == items_.end() ? nullptr : &*found;
}

// Shops are stored in number order from 1, so the number less one is the index. Number 0, which an
// item without a shop carries, gives null.
const CatalogShop* Catalog::findShop(int number) const {
    return number >= 1 && number <= static_cast<int>(shops_.size()) ? &shops_[static_cast<std::size_t>(number - 1)]
                                                                    : nullptr;
}

// The pointers have the same lifetime as the one from findItem. A shop number that no item carries
// gives an empty list; in a catalog built without shops, number 0 matches every item.
std::vector<const CatalogItem*> Catalog::shopItems(int shop, std::string_view category) const {
    std::vector<const CatalogItem*> found;
    for (const auto& item : items_) {
        if (item.shop == shop && (category.empty() || item.category == category)) {
            found.push_back(&item);
        }
    }
    return found;
}

std::string Catalog::itemPageAddress(const CatalogItem& item) const {
    return settings_.scheme + hostAddress(itemPageHost, settings_.port) + "/item.htm?id=" + item.id;
}

// Written here rather than by the client's list export, so that a fault in the client's list file is seen
// against this one.
std::string Catalog::listFileText() const {
    std::string text;
    // Only the title goes through the GBK conversion. It may itself hold a single "|", as the
    // titles of items 7 and 17 do, so a line must be split on the double one.
    for (const auto& item : items_) {
        text += services::utf8ToGbk(item.title) + "||" + item.id + "||" + item.price + "||" + itemPageAddress(item) +
                "\r\n";
    }
    return text;
}

std::string Catalog::summaryText() const {
    std::string text = "id\tshop\tcategory\tprice\tskus\tmain_pictures\tproperty_pictures\tdescription_pictures\t"
                       "address\ttitle\n";
    // Picture counts include repeated addresses and the table background, since the stored list
    // holds both.
    for (const auto& item : items_) {
        text += item.id + "\t" + shopHostName(item.shop) + "\t" + item.category + "\t" + item.price + "\t" +
                std::to_string(item.skus.size()) + "\t" + std::to_string(item.mainPictures.size()) + "\t" +
                std::to_string(item.propertyPictures.size()) + "\t" + std::to_string(item.descriptionPictures.size()) +
                "\t" + itemPageAddress(item) + "\t" + item.title + "\n";
    }
    return text;
}

} // namespace quillop::sandbox
