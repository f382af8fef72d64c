/*
 * Builds the text of the import file: a header for the chosen layout and one comma-separated
 * record per item. A record is put together field by field through a small builder that takes care
 * of commas and quoting, while the two layout functions fix the order of the fields. Columns are
 * tied to the header by position alone, so header and record function of a layout have to change
 * together. Writing the file joins the header and the finished rows and replaces the target in one
 * go.
 */
#include "copy/import_file.h"

#include "services/file_io.h"
#include "services/http_address.h"
#include "services/text.h"

namespace quillop::copy {

namespace {

// Fields are joined as they are added; a quoted field is written with its double quotes directly, so no
// text of a field can ever be turned into a quote afterwards. Whatever the answer held, every record splits
// into exactly its fields: quotes inside a quoted field are doubled, and a plain field that would break the
// record is written quoted.
class RecordBuilder {
public:
    // Writes the text bare where it can. A value such as 5.00 stays as it is, while a,b comes out
    // as "a,b" in quotes, since its comma would otherwise start a new field.
    RecordBuilder& plain(std::string_view text) {
        if (text.find_first_of(",\"\r\n") != std::string_view::npos) {
            return quoted(text);
        }
        separate();
        record_.append(text);
        return *this;
    }
    // Doubling keeps an inner quote from ending the field: 12" pipe is written as "12"" pipe".
    RecordBuilder& quoted(std::string_view text) { return quotedAsIs(services::replaceAll(text, "\"", "\"\"")); }
    // The description's quotes were doubled by its clean-up already.
    RecordBuilder& quotedAsIs(std::string_view text) {
        // The text must arrive with its quotes doubled. Doubling them again would leave extra
        // quotes in the imported text, and a single one would end the field early.
        separate();
        record_.append("\"").append(text).append("\"");
        return *this;
    }
    RecordBuilder& empty() { return plain({}); }
    // Moves the record out, so this is the last call on a builder.
    std::string finish() { return std::move(record_) + "\r\n"; }

private:
    void separate() {
        // A flag is needed because an empty record_ does not mean that no field was added: an
        // empty first field followed by 5 must give ",5".
        if (started_) {
            record_ += ',';
        }
        started_ = true;
    }
    std::string record_;
    bool started_ = false;
};

// The 46 fields follow the header's names one for one, the description being the 25th on both
// sides. Constants and empty fields hold the places of columns the item record does not fill, so
// none may be left out.
std::string layout4Record(const ItemRecord& r, std::string_view mallItemPageHost) {
    RecordBuilder b;
    b.quoted(r.title).plain(r.cid).quoted(r.seller_cids).plain("0").quoted(r.state).quoted(r.city).quoted("1");
    b.plain(r.price).plain("0").plain(r.num).plain(r.valid_thru).plain(r.freight_payer);
    b.plain(r.post_fee).plain(r.ems_fee).plain(r.express_fee).empty().empty().plain("0").plain(r.has_warranty);
    b.plain("1").plain("0").plain("1").quoted(r.list_time).empty().quotedAsIs(r.desc).empty().quoted(r.props);
    b.empty().empty().plain("0").plain("0").quoted(r.modified).plain(r.approve_status).empty().plain("0");
    b.quoted(r.pictures).quoted("").quoted(r.skus).quoted(r.input_pids).quoted(r.input_str).quoted(r.outer_id);
    // This layout closes the alias list with a semicolon, so an item without aliases gets ";"
    // here, whereas layout 5 writes the list as it is. The item id then fills two columns, once
    // quoted and once plain.
    b.quoted(r.property_alias + ";").plain("0").quoted(r.itemId).plain(r.itemId);
    // A host given with its scheme keeps it; a bare one is a plain address.
    const bool schemeGiven = services::UrlIsHttps(mallItemPageHost) || mallItemPageHost.starts_with("http://");
    b.quoted((schemeGiven ? "" : "http://") + std::string(mallItemPageHost) + "/item.htm?id=" + r.itemId + "&");
    return b.finish();
}

// The order differs from layout 4 from the 16th field on, and there is no link field, so no host
// is needed. The description is the 21st field here and the item id the 37th.
std::string layout5Record(const ItemRecord& r) {
    RecordBuilder b;
    b.quoted(r.title).plain(r.cid).quoted(r.seller_cids).plain("1").quoted(r.state).quoted(r.city).plain("1");
    b.plain(r.price).plain("0").plain(r.num).plain(r.valid_thru).plain(r.freight_payer);
    b.plain(r.post_fee).plain(r.ems_fee).plain(r.express_fee).plain("0").plain(r.has_warranty).plain("1");
    b.plain("0").quoted(r.list_time).quotedAsIs(r.desc).quoted(r.props).plain("0").plain("0").quoted(r.modified);
    b.plain(r.approve_status).empty().plain("0").quoted(r.pictures).quoted("").quoted(r.skus);
    b.quoted(r.input_pids).quoted(r.input_str).quoted(r.outer_id).quoted(r.property_alias).plain("0");
    b.plain(r.itemId).plain("0").plain("2").empty().plain("1").plain("0").plain("0").empty();
    return b.finish();
}

} // namespace

std::string importFileHeader(int layout) {
    if (layout == 4) {
        return QL_GBK("宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,"
                      "平邮,EMS,快递,付款方式,支付宝,发票,保修,自动重发,放入仓库,橱窗推荐,开始时间,心情故事,宝贝描述,"
                      "宝贝图片,宝贝属性,团购价,最小团购件数,邮费模版ID,会员打折,修改时间,上传状态,图片状态,返点比例,"
                      "新图片,视频,销售属性组合,用户输入ID串,用户输入名-值对,商家编码,销售属性别名,代充类型,宝贝编号,"
                      "数字ID,宝贝链接 ") +
               "\r\n";
    }
    return "version 1.00" + std::string(43, ',') + "\r\n" +
           "title,cid,seller_cids,stuff_status,location_state,location_city,item_type,price,auction_increment,num,"
           "valid_thru,freight_payer,post_fee,ems_fee,express_fee,has_invoice,has_warranty,approve_status,has_showcase,"
           "list_time,description,cateProps,postage_id,has_discount,modified,upload_fail_msg,picture_status,auction_"
           "point,picture,video,skuProps,inputPids,inputValues,outer_id,propAlias,auto_fill,num_id,local_cid,"
           "navigation_type,user_name,syncStatus,is_lighting_consigment,is_xinpin,foodparame\r\n" +
           QL_GBK("宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,"
                  "平邮,EMS,快递,发票,保修,放入仓库,橱窗推荐,开始时间,宝贝描述,宝贝属性,邮费模版ID,会员打折,修改时间,"
                  "上传状态,图片状态,返点比例,新图片,视频,销售属性组合,用户输入ID串,用户输入名-值对,商家编码,"
                  "销售属性别名,代充类型,数字ID,本地ID,宝贝分类,账户名称,宝贝状态,闪电发货,新品,食品专项") +
           "\r\n";
}

std::string buildImportRecord(const ItemRecord& record, int layout, std::string_view mallItemPageHost) {
    // The empty result has no line end either, so joining it to other records adds no blank line.
    if (record.title.empty()) {
        return {};
    }
    return layout == 4 ? layout4Record(record, mallItemPageHost) : layout5Record(record);
}

bool writeImportFile(const std::string& importRows, int layout, const std::string& gbkPath) {
    // The rows follow the header directly, which already ends in CR LF. They must have been built
    // for the same layout, or their values land under the wrong columns.
    return services::writeFileAtomically(gbkPath, importFileHeader(layout) + importRows);
}

} // namespace quillop::copy
