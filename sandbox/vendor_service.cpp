/*
 * Answers requests to the vendor's host by comparing the decoded path exactly: the credentials
 * document goes out as the caller supplied it, the two HTML pages are built here, and any other
 * path gets the not-found answer.
 */
#include "vendor_service.h"

#include "services/text.h"

namespace quillop::sandbox {

namespace {

// The page is assembled as UTF-8 and converted once as a whole, so the bytes sent match the
// charset named in both the meta tag and the header.
Answer smallPage(const char* title, const char* body) {
    std::string html = std::string("<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" "
                                   "content=\"text/html; charset=gbk\" /><title>") +
                       title + "</title></head>\r\n<body>" + body + "</body></html>\r\n";
    return {200, "text/html; charset=GBK", services::utf8ToGbk(html), {}, {}};
}

} // namespace

// The doubled slash is what a client sends when it joins a base ending in "/" to "/app2.xml".
bool isCredentialsDocumentPath(std::string_view decodedPath) {
    return decodedPath == "/qzmv_api//app2.xml" || decodedPath == "/qzmv_api/app2.xml";
}

Answer vendorAnswer(std::string_view decodedPath, const std::string& document) {
    if (isCredentialsDocumentPath(decodedPath)) {
        return {200, "text/xml; charset=utf-8", document, {}, {}};
    }
    if (decodedPath == "/news.htm") {
        return smallPage("软件公告",
                         "<h3>软件公告</h3>\r\n<ul><li>2013-07-09 新版本发布：支持淘宝助理5.x格式导出。</li>\r\n"
                         "<li>2013-06-18 修复了部分宝贝描述图片下载失败的问题。</li></ul>\r\n");
    }
    if (decodedPath == "/help.htm") {
        return smallPage("使用帮助", "<h3>使用帮助</h3>\r\n<ol><li>在“单个采集”、“列表采集”或“店铺采集”中输入地址，"
                                     "点击“添加到列表”。</li>\r\n<li>在“下载配置”中设置价格、库存和图片选项。</li>\r\n"
                                     "<li>点击“开始采集”，完成后用淘宝助理导入生成的文件。</li></ol>\r\n");
    }
    return notFound();
}

} // namespace quillop::sandbox
