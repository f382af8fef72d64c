#include "answer.h"

#include "services/text.h"

namespace quillop::sandbox {

Answer notFound() {
    // Starts as an HTML document-type line does: a client that saves it as a picture sees those bytes.
    return {404,
            "text/html; charset=GBK",
            services::utf8ToGbk("<!DOCTYPE html>\r\n<html><head><title>404 页面不存在</title></head>"
                                "<body><h1>抱歉，您访问的页面不存在！</h1></body></html>\r\n"),
            {},
            {}};
}

} // namespace quillop::sandbox
