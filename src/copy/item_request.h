#pragma once

// The signed open-platform request for one item (method taobao.item.get).

#include "shell/shared_state.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::copy {

struct RequestParameter {
    std::string name;
    std::string value;
};

// The fields asked of the gateway, byte for byte as the platform expects them: the repeated names and the
// blank at the end are part of the signed value.
inline constexpr std::string_view itemFieldList =
    "prop_img.url,prop_img.properties,item_img.url,desc,title,cid,price,num,post_fee,input_str,input_pids,"
    "seller_cids,props,input_pids,input_str,property_alias,sku,outer_id,approve_status,has_discount,has_invoice,"
    "has_warranty,has_showcase,valid_thru,list_time,modified,delist_time,postage_id,location,freight_payer,"
    "post_fee,express_fee,ems_fee,has_warranty ";

inline constexpr std::string_view itemRequestPath = "/router/rest";

// "2013-07-09 08:05:03": the year as it is, every other part with two digits, 24-hour clock.
std::string requestTimestamp(const std::tm& local);

// Upper-case MD5 of the secret, each parameter's name and value in the given order, and the secret again.
// The caller passes the list already sorted and without empty entries.
std::string signParameters(const std::vector<RequestParameter>& parameters, std::string_view appSecret);

// "http://" + gatewayHost + "/router/rest?" + the sorted, signed query; a gatewayHost that begins with
// "https://" or "http://" keeps its own scheme instead. Names and values go out as they are
// (the time stamp keeps its blank), except that "#", "%", "&" and "+" in a value are written as %XX; the
// signature covers the values themselves. Other escaping for the wire is the HTTP client's business. An empty
// item id leaves num_iid out. Empty when the credential's key or secret is empty.
std::string buildItemRequestUrl(std::string_view itemId, const shell::AppCredential& credential,
                                std::string_view gatewayHost, std::string_view timestamp);
// As above, stamped with the local time of the core's clock.
std::string buildItemRequestUrl(std::string_view itemId, const shell::AppCredential& credential,
                                std::string_view gatewayHost);

} // namespace quillop::copy
