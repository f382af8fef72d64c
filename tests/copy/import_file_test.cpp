/*
 * Checks how an item becomes a row of the CSV import file, in layout 4 with 46 fields and layout 5
 * with 44. Most tests build a record, parse it with an independent CSV reader and compare the
 * fields, so a wrong separator or a quote left single shows up as shifted or broken fields. The
 * quoting cases start one step earlier, from a fake service answer that goes through extraction
 * first. The last groups pin the header bytes, then write whole files into a temporary directory
 * and read them back. Column numbers are positions counted from 0 and differ between the layouts,
 * so a change to either layout has to be followed here.
 */
#include "copy/import_file.h"
#include "services/file_io.h"
#include "shell/run_control.h"
#include "support/csv_reader.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillop::copy {
namespace {

using testing::g;
using testing::TempDir;

using testing::CsvField;
using testing::CsvRecord;
using testing::readCsv;

// An expected field that stands in quotes in the record. Together with P it lets an expectation
// state the quoting as well as the text.
CsvField Q(const std::string& text) {
    return {text, true};
}
// An expected field written bare, without quotes around it.
CsvField P(const std::string& text) {
    return {text, false};
}

// A filled-in item that each test gets as its own copy and may alter. Its texts are GBK bytes, and
// its description already carries doubled quotes, the state buildImportRecord expects. The fees
// all differ (20.00, 10.00, 8.00), so two swapped fee columns cannot go unnoticed.
ItemRecord realisticItem() {
    ItemRecord r;
    r.itemId = "17233842912";
    r.title = g("2013夏装新款 韩版 纯棉短袖T恤 女");
    r.cid = "50000671";
    r.seller_cids = ",509481911,";
    r.state = g("浙江");
    r.city = g("杭州");
    r.price = "39.9";
    r.num = "120";
    r.valid_thru = "7";
    r.freight_payer = "1";
    r.ems_fee = "20.00";
    r.express_fee = "10.00";
    r.post_fee = "8.00";
    r.list_time = "2013-07-01 10:20:30";
    r.props = "20000:29534;1627207:28320;20509:28314;";
    r.modified = "2013-07-08 09:00:00";
    r.approve_status = "200";
    r.has_warranty = "0";
    r.skus = "39.9:60:A-S:1627207:28320;20509:28314;39.9:60:A-M:1627207:28320;20509:28315;;";
    r.input_pids = "";
    r.input_str = "";
    r.outer_id = "A|*|1";
    r.property_alias = "1627207:28320:" + g("白色") + ";";
    r.desc = g("<p><img src=\"\"http://img.example/a.jpg\"\"></p><p>面料：纯棉，舒适</p>");
    r.pictures = "0a1b2c:1:0:|;3d4e5f:1:1:|;";
    return r;
}

// The description holds its quotes doubled for the quoted field; a CSV reader gives them back single.
std::string descriptionReadBack(const ItemRecord& r) {
    return services::replaceAll(r.desc, "\"\"", "\"");
}

// Layout 4 has some traits layout 5 lacks: field 6 is quoted, the property alias gets one more ";"
// at its end, the item number appears twice (quoted, then bare), and the last field is a link made
// from the host argument and the item number. The fees go out as post, EMS, express, which is not
// the order in which the item lists them.
TEST(ImportRecord, Layout4FieldByField) {
    const ItemRecord r = realisticItem();
    const std::string record = buildImportRecord(r, 4, "mall.localhost:8080");
    // Guards the next line: with fewer than two bytes size() - 2 wraps around and substr throws.
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
    const auto records = readCsv(record);
    ASSERT_EQ(records.size(), 1u);
    const CsvRecord expected = {Q(r.title),
                                P(r.cid),
                                Q(r.seller_cids),
                                P("0"),
                                Q(r.state),
                                Q(r.city),
                                Q("1"),
                                P(r.price),
                                P("0"),
                                P(r.num),
                                P(r.valid_thru),
                                P("1"),
                                P(r.post_fee),
                                P(r.ems_fee),
                                P(r.express_fee),
                                P(""),
                                P(""),
                                P("0"),
                                P("0"),
                                P("1"),
                                P("0"),
                                P("1"),
                                Q(r.list_time),
                                P(""),
                                Q(descriptionReadBack(r)),
                                P(""),
                                Q(r.props),
                                P(""),
                                P(""),
                                P("0"),
                                P("0"),
                                Q(r.modified),
                                P("200"),
                                P(""),
                                P("0"),
                                Q(r.pictures),
                                Q(""),
                                Q(r.skus),
                                Q(""),
                                Q(""),
                                Q("A|*|1"),
                                Q(r.property_alias + ";"),
                                P("0"),
                                Q(r.itemId),
                                P(r.itemId),
                                Q("http://mall.localhost:8080/item.htm?id=17233842912&")};
    EXPECT_EQ(records[0], expected);
}

// Unlike layout 4, field 3 is "1", field 6 is bare, the property alias is written as it stands,
// the item number appears once and bare, and the host passed in shows up in no field.
TEST(ImportRecord, Layout5FieldByField) {
    const ItemRecord r = realisticItem();
    const auto records = readCsv(buildImportRecord(r, 5, "mall.localhost:8080"));
    ASSERT_EQ(records.size(), 1u);
    const CsvRecord expected = {Q(r.title),
                                P(r.cid),
                                Q(r.seller_cids),
                                P("1"),
                                Q(r.state),
                                Q(r.city),
                                P("1"),
                                P(r.price),
                                P("0"),
                                P(r.num),
                                P(r.valid_thru),
                                P("1"),
                                P(r.post_fee),
                                P(r.ems_fee),
                                P(r.express_fee),
                                P("0"),
                                P("0"),
                                P("1"),
                                P("0"),
                                Q(r.list_time),
                                Q(descriptionReadBack(r)),
                                Q(r.props),
                                P("0"),
                                P("0"),
                                Q(r.modified),
                                P("200"),
                                P(""),
                                P("0"),
                                Q(r.pictures),
                                Q(""),
                                Q(r.skus),
                                Q(""),
                                Q(""),
                                Q("A|*|1"),
                                Q(r.property_alias),
                                P("0"),
                                P(r.itemId),
                                P("0"),
                                P("2"),
                                P(""),
                                P("1"),
                                P("0"),
                                P("0"),
                                P("")};
    EXPECT_EQ(records[0], expected);
}

// An item without a title gives an empty string, without even a line end, so appending the result
// to other rows adds no blank line.
TEST(ImportRecord, EmptyTitleMakesNoRecord) {
    ItemRecord r = realisticItem();
    r.title.clear();
    EXPECT_EQ(buildImportRecord(r, 4, "mall.localhost"), "");
    EXPECT_EQ(buildImportRecord(r, 5, "mall.localhost"), "");
}

// Columns are found by position alone, so an empty value must still write its separator. With only
// the title set, a skipped field would move every later value under the wrong heading.
TEST(ImportRecord, EmptyFieldsKeepTheFieldCount) {
    ItemRecord r;
    r.title = "x";
    for (int layout : {4, 5}) {
        const auto records = readCsv(buildImportRecord(r, layout, "mall.localhost"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].size(), layout == 4 ? 46u : 44u) << layout;
    }
}

// Whatever the answer holds, the record splits into exactly its fields and each reads back as the answer
// had it.
class AnswerOf : public AnswerFields {
public:
    // Cases write short paths, and the prefix is added here: "title" is stored as
    // "item_get_response/item/title". If a path is given twice, the later value wins.
    AnswerOf(std::initializer_list<std::pair<const std::string, std::string>> fields) {
        for (const auto& [path, value] : fields) {
            fields_["item_get_response/item/" + path] = value;
        }
    }
    // A path the case did not set reads as empty text, so a case lists just the values it is
    // about.
    std::string text(const std::string& path) const override {
        auto it = fields_.find(path);
        return it == fields_.end() ? std::string() : it->second;
    }
    // Reports one child at most, and only if that child has a price: the SKU list counts as 1 once
    // "skus/@1/price" is set. A case with a SKU therefore has to give its price, and a second SKU
    // would not be counted.
    int childCount(const std::string& path) const override { return fields_.count(path + "/@1/price") ? 1 : 0; }

private:
    std::map<std::string, std::string> fields_;
};

struct QuotingCase {
    const char* name;
    AnswerOf answer;
    std::size_t column4; // the field that reads back, counted from 0, in layout 4
    std::size_t column5; // and in layout 5
    std::string expected;
    // Empty means that both layouts read back the same text, so a case cannot use this field to
    // expect an empty value in layout 4.
    std::string expected4 = {}; // when layout 4 reads otherwise
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuotingCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const QuotingCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordQuoting : public ::testing::TestWithParam<QuotingCase> {};

// Takes the full path from answer to extracted item to record to parsed fields. Extraction is
// repeated for each layout because it takes the layout as an argument. The field count is checked
// before the column, since a stray comma or quote would otherwise make the column number point at
// another field.
TEST_P(RecordQuoting, EveryFieldReadsBackWhateverTheAnswerHeld) {
    const QuotingCase& c = GetParam();
    shell::CopyOptions options;
    const shell::ItemListRow row{"name", "1.00", "http://item/1", "4242"};
    for (int layout : {4, 5}) {
        SCOPED_TRACE(layout);
        const ItemRecord record =
            extractItemRecord(c.answer, row, options, layout, ItemProgress{1, 1, 1}, [](const std::string&) {});
        const auto records = readCsv(buildImportRecord(record, layout, "mall.localhost"));
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0].size(), layout == 4 ? 46u : 44u);
        const std::string& expected = layout == 4 && !c.expected4.empty() ? c.expected4 : c.expected;
        EXPECT_EQ(records[0].at(layout == 4 ? c.column4 : c.column5).text, expected);
    }
}

// Each case sets a title, because an item whose title stays empty yields no record. In the SKU
// case price 9, quantity 5, outer id A" and properties 1:1 join to 9:5:A":1:1;; in both layouts.
// The alias 1:2:"x ends in one ";" in layout 5 and two in layout 4. Price, num and cid are
// normally bare, so their cases show that a comma, line feed, carriage return or quote in such a
// field must not split the record.
INSTANTIATE_TEST_SUITE_P(
    Answers, RecordQuoting,
    ::testing::Values(
        QuotingCase{"cdataTitleWithQuote", {{"title", "27\" LED"}}, 0, 0, "27\" LED"},
        QuotingCase{"quoteInDescription", {{"title", "t"}, {"desc", "a \"b\" &quot;c&quot;"}}, 24, 20, "a \"b\" \"c\""},
        QuotingCase{"quoteInOuterId", {{"title", "t"}, {"outer_id", "O\"1"}}, 40, 33, "O\"1"},
        QuotingCase{
            "quoteInPropertyAlias", {{"title", "t"}, {"property_alias", "1:2:\"x"}}, 41, 34, "1:2:\"x;", "1:2:\"x;;"},
        QuotingCase{"quoteInSkuOuterId",
                    {{"title", "t"},
                     {"skus/@1/price", "9"},
                     {"skus/@1/quantity", "5"},
                     {"skus/@1/outer_id", "A\""},
                     {"skus/@1/properties", "1:1"}},
                    37,
                    30,
                    "9:5:A\":1:1;;"},
        QuotingCase{"commaInPrice", {{"title", "t"}, {"price", "1,000.00"}}, 7, 7, "1,000.00"},
        QuotingCase{"lineFeedInNum", {{"title", "t"}, {"num", "5\n6"}}, 9, 9, "5\n6"},
        QuotingCase{"quoteAndCrInAPlainField", {{"title", "t"}, {"cid", "1\"\r2"}}, 1, 1, "1\"\r2"},
        QuotingCase{"quoteAfterALoneLeadByte", {{"title", "\xC4\"x"}}, 0, 0, "\xC4\"x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks at the raw bytes, which a parsed comparison cannot show: ordinary numbers stay bare, and
// the description appears exactly as the item holds it, so its doubled quotes are not doubled a
// second time.
TEST(ImportRecord, AWellFormedRecordKeepsItsBytes) {
    ItemRecord r = realisticItem();
    r.outer_id = "A-1";
    const std::string record = buildImportRecord(r, 5, "mall.localhost");
    EXPECT_EQ(record.substr(0, record.find(',') + 1), "\"" + r.title + "\",");
    EXPECT_NE(record.find(",39.9,0,120,7,1,8.00,20.00,10.00,0,0,1,0,\"2013-07-01 10:20:30\",\"" + r.desc + "\","),
              std::string::npos)
        << record;
}

// One line of 46 names in GBK. The space before the line end belongs to the last name and is
// compared too.
const std::string kHeader4 =
    g("宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,平邮,EMS,快递,"
      "付款方式,支付宝,发票,保修,自动重发,放入仓库,橱窗推荐,开始时间,心情故事,宝贝描述,宝贝图片,宝贝属性,团购价,"
      "最小团购件数,邮费模版ID,会员打折,修改时间,上传状态,图片状态,返点比例,新图片,视频,销售属性组合,用户输入ID串,"
      "用户输入名-值对,商家编码,销售属性别名,代充类型,宝贝编号,数字ID,宝贝链接 \r\n");
// Three lines of 44 fields each: the version followed by 43 empty fields, the English column
// names, then the Chinese ones in GBK.
const std::string kHeader5 =
    "version 1.00,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"
    "title,cid,seller_cids,stuff_status,location_state,location_city,item_type,price,auction_increment,num,"
    "valid_thru,freight_payer,post_fee,ems_fee,express_fee,has_invoice,has_warranty,approve_status,has_showcase,"
    "list_time,description,cateProps,postage_id,has_discount,modified,upload_fail_msg,picture_status,auction_point,"
    "picture,video,skuProps,inputPids,inputValues,outer_id,propAlias,auto_fill,num_id,local_cid,navigation_type,"
    "user_name,syncStatus,is_lighting_consigment,is_xinpin,foodparame\r\n" +
    g("宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,平邮,EMS,快递,"
      "发票,保修,放入仓库,橱窗推荐,开始时间,宝贝描述,宝贝属性,邮费模版ID,会员打折,修改时间,上传状态,图片状态,返点比例,"
      "新图片,视频,销售属性组合,用户输入ID串,用户输入名-值对,商家编码,销售属性别名,代充类型,数字ID,本地ID,宝贝分类,"
      "账户名称,宝贝状态,闪电发货,新品,食品专项\r\n");

std::string fileText(const std::string& path) {
    std::string text;
    services::readWholeFile(path, text);
    return text;
}

TEST(ImportHeader, IsExactForBothLayouts) {
    EXPECT_EQ(importFileHeader(4), kHeader4);
    EXPECT_EQ(importFileHeader(5), kHeader5);
    // find gives the first match, so position 12, the length of "version 1.00", proves there are
    // exactly 43 commas: with 44 the match would start at 13, and with 42 there would be none.
    EXPECT_EQ(kHeader5.find(std::string(43, ',') + "\r\n"), std::string("version 1.00").size());
    const auto lines = readCsv(kHeader5);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 44u);
    EXPECT_EQ(lines[1].size(), 44u);
    EXPECT_EQ(lines[2].size(), 44u);
    EXPECT_EQ(readCsv(kHeader4).at(0).size(), 46u);
}

class ImportFile : public ::testing::Test {
protected:
    // Must be declared before path, whose initializer calls dir.file().
    TempDir dir;
    std::string path = dir.file("out.csv");
};

TEST_F(ImportFile, HoldsTheHeaderAndEveryRecord) {
    // Calling through the shell's own function type also checks, at compile time, that
    // writeImportFile fits where the shell expects a writer.
    const shell::ImportFileWriter writer = writeImportFile;
    for (int layout : {4, 5}) {
        ItemRecord a = realisticItem();
        ItemRecord b = realisticItem();
        b.itemId = "2";
        b.desc = g("描述：&quot;已清理&quot;");
        ItemRecord c = realisticItem();
        c.itemId = "3";
        const std::string rows = buildImportRecord(a, layout, "mall.localhost") +
                                 buildImportRecord(b, layout, "mall.localhost") +
                                 buildImportRecord(c, layout, "mall.localhost");
        ASSERT_TRUE(writer(rows, layout, path));

        const std::string text = fileText(path);
        const std::string header = importFileHeader(layout);
        // Has to end the test on a mismatch: a text shorter than the header would make the substr
        // below throw.
        ASSERT_EQ(text.substr(0, header.size()), header) << layout;
        EXPECT_EQ(text.substr(header.size()), rows);
        const auto records = readCsv(text);
        // Layout 4 has one header line and layout 5 three, so with three items the file parses
        // into 4 or 6 records.
        const std::size_t headerLines = layout == 4 ? 1 : 3;
        ASSERT_EQ(records.size(), headerLines + 3) << layout;
        const std::size_t fields = layout == 4 ? 46 : 44;
        const std::size_t descField = layout == 4 ? 24 : 20;
        for (std::size_t i = headerLines; i < records.size(); ++i) {
            EXPECT_EQ(records[i].size(), fields) << layout << " record " << i;
            EXPECT_EQ(records[i][0], Q(a.title));
        }
        EXPECT_EQ(records[headerLines][descField], Q(descriptionReadBack(a)));
        // After reading back, "<p><img " takes 8 characters, so src starts at 8 and its quotes are
        // single again.
        EXPECT_EQ(records[headerLines][descField].text.find("src=\"http://img.example/a.jpg\""), 8u);
        // Building a record leaves &quot; alone. Turning it into a quote belongs to extraction, as
        // the quoteInDescription case shows.
        EXPECT_EQ(records[headerLines + 1][descField], Q(b.desc));
    }
}

TEST_F(ImportFile, WithoutRecordsHoldsTheHeaderAlone) {
    for (int layout : {4, 5}) {
        ASSERT_TRUE(writeImportFile("", layout, path));
        EXPECT_EQ(fileText(path), importFileHeader(layout)) << layout;
    }
}

// The old content is longer than the header, so a writer that overwrote the start without dropping
// the rest would leave a tail of "x".
TEST_F(ImportFile, ReplacesAnExistingFileEntirely) {
    ASSERT_TRUE(services::writeFileAtomically(path, std::string(10000, 'x')));
    ASSERT_TRUE(writeImportFile("", 4, path));
    EXPECT_EQ(fileText(path), kHeader4);
}

TEST_F(ImportFile, UnwritablePathFailsAndLeavesWhatWasThere) {
    const std::string rows = buildImportRecord(realisticItem(), 5, "mall.localhost");

    // A missing parent directory is a failure; the writer must not create it.
    EXPECT_FALSE(writeImportFile(rows, 5, dir.file("missing/out.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    // The target path itself is now a directory, which has to survive the failed write.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(writeImportFile(rows, 5, path));
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // Here a regular file stands where the path needs a directory, and its content must stay
    // untouched.
    const std::string plainFile = dir.file("plain");
    ASSERT_TRUE(services::writeFileAtomically(plainFile, "kept"));
    EXPECT_FALSE(writeImportFile(rows, 5, plainFile + "/out.csv"));
    EXPECT_EQ(fileText(plainFile), "kept");

    const std::string readOnly = dir.file("readonly.csv");
    ASSERT_TRUE(services::writeFileAtomically(readOnly, "old"));
    // Renaming a finished file over this one would need write permission on the directory only, so
    // the refusal has to come from the file's own mode. Mode 0444 still lets the last line read
    // the old content.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    EXPECT_FALSE(writeImportFile(rows, 5, readOnly));
    EXPECT_EQ(fileText(readOnly), "old");
}

} // namespace
} // namespace quillop::copy
