/*
 * Builds the gateway's two XML documents by appending to one string, top to bottom, so the order
 * of the statements is the order of the elements. Single values go through xmlElement, while the
 * wrappers around groups are written by hand and must be opened and closed in pairs. No text field
 * is tested for being empty here; leaving those out is up to xmlElement.
 */
#include "item_answer.h"

#include "xml_text.h"

namespace quillop::sandbox {

namespace {

constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Both results are non-empty text, so a false flag is still written out rather than treated as an
// empty field.
const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string itemGetResponse(const CatalogItem& item) {
    std::string x(declaration);
    x += "<item_get_response><item>";
    x += xmlElement("approve_status", item.approveStatus);
    x += xmlElement("cid", item.cid);
    x += xmlElement("delist_time", item.delistTime);
    x += xmlElement("desc", item.desc);
    x += xmlElement("ems_fee", item.emsFee);
    x += xmlElement("express_fee", item.expressFee);
    x += xmlElement("freight_payer", item.freightPayer);
    x += xmlElement("has_discount", flag(item.hasDiscount));
    x += xmlElement("has_invoice", flag(item.hasInvoice));
    x += xmlElement("has_showcase", flag(item.hasShowcase));
    x += xmlElement("has_warranty", flag(item.hasWarranty));
    x += xmlElement("input_pids", item.inputPids);
    x += xmlElement("input_str", item.inputStr);
    // This wrapper is written even for an item without pictures, unlike the property pictures and
    // SKUs below, whose wrappers are dropped when there are none.
    x += "<item_imgs list=\"true\">";
    for (const auto& url : item.mainPictures) {
        x += "<item_img>" + xmlElement("url", url) + "</item_img>";
    }
    x += "</item_imgs>";
    x += xmlElement("list_time", item.listTime);
    x += "<location>" + xmlElement("city", item.city) + xmlElement("state", item.state) + "</location>";
    x += xmlElement("modified", item.modified);
    // Converted to text first, so a stock of zero appears as "0" and does not count as an empty
    // field.
    x += xmlElement("num", std::to_string(item.num));
    x += xmlElement("outer_id", item.outerId);
    x += xmlElement("post_fee", item.postFee);
    x += xmlElement("postage_id", item.postageId);
    x += xmlElement("price", item.price);
    if (!item.propertyPictures.empty()) {
        x += "<prop_imgs list=\"true\">";
        for (const auto& picture : item.propertyPictures) {
            x += "<prop_img>" + xmlElement("properties", picture.properties) + xmlElement("url", picture.url) +
                 "</prop_img>";
        }
        x += "</prop_imgs>";
    }
    x += xmlElement("property_alias", item.propertyAlias);
    x += xmlElement("props", item.props);
    x += xmlElement("seller_cids", item.sellerCids);
    // An item without variants has no SKU list at all, so a reader must take price and quantity
    // from the item itself.
    if (!item.skus.empty()) {
        x += "<skus list=\"true\">";
        for (const auto& sku : item.skus) {
            x += "<sku>" + xmlElement("outer_id", sku.outerId) + xmlElement("price", sku.price) +
                 xmlElement("properties", sku.properties) + xmlElement("properties_name", sku.propertiesName) +
                 xmlElement("quantity", std::to_string(sku.quantity)) + xmlElement("sku_id", sku.skuId) + "</sku>";
        }
        x += "</skus>";
    }
    x += xmlElement("title", item.title);
    x += xmlElement("valid_thru", std::to_string(item.validThru));
    x += "</item></item_get_response>";
    return x;
}

// A refusal without sub-code and sub-message passes empty text for both, and only the code and
// message remain.
std::string errorResponse(int code, std::string_view msg, std::string_view subCode, std::string_view subMsg) {
    std::string x(declaration);
    x += "<error_response>" + xmlElement("code", std::to_string(code)) + xmlElement("msg", msg);
    x += xmlElement("sub_code", subCode);
    x += xmlElement("sub_msg", subMsg);
    x += "</error_response>";
    return x;
}

} // namespace quillop::sandbox
