// The crawler's "普通" item pattern over a 512,000-byte GBK list page: RegexMatcher::Execute against raw PCRE2
// JIT matching on the same page. Both sides convert the page from GBK to UTF-8 through the text layer inside
// the timed loop; the pattern is compiled once on both sides.

#include "ratio_reporter.h"
#include "services/regex_matcher.h"
#include "services/text.h"

#include <benchmark/benchmark.h>

// pcre2.h needs this set before it is included: with 8, plain names such as pcre2_compile map to
// the 8-bit library, which reads text as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <string>

namespace {

using quillop::services::gbkToUtf8;
using quillop::services::RegexMatcher;
using quillop::services::utf8ToGbk;

// Capture 1 is the address and capture 2 the title. In a list item the picture link puts href
// before target, so only the summary link matches and an item gives one match.
const std::string kPlainItem = "<a target=\"_blank\" href=\"(.*?)\" class=\"permalink\" style=\"\">\n(.*?)\n\\s*</a>";

constexpr std::size_t kPageBytes = 512000;

const std::string& listPage() {
    static const std::string page = [] {
        const std::string item = utf8ToGbk(
            "<div class=\"item\">\r\n  <div class=\"pic\"><a href=\"http://item.taobao.com/item.htm?id=ID\" "
            "target=\"_blank\"><img src=\"http://img01.taobaocdn.com/bao/uploaded/i1/T1xyz_ID.jpg_160x160.jpg\" "
            "alt=\"2011秋装新款 男士纯棉长袖衬衫\"></a></div>\r\n"
            "  <h3 class=\"summary\"><a target=\"_blank\" href=\"http://item.taobao.com/item.htm?id=ID\" "
            "class=\"permalink\" style=\"\">\n2011秋装新款 男士纯棉长袖衬衫 修身 韩版\n            </a></h3>\r\n"
            "  <div class=\"price\"><s>&yen;</s><strong>128.00</strong>\n</div>\r\n"
            "  <div class=\"sales\">最近成交 12 笔</div>\r\n</div>\r\n");
        std::string p = "<html><head><title>" + utf8ToGbk("店铺宝贝") + "</title></head><body>\r\n";
        for (int id = 10000; p.size() + item.size() < kPageBytes; ++id) {
            std::string one = item;
            // ID stands three times in an item: in both links and in the picture's file name. The
            // search resumes at the replaced spot, which now holds digits such as 10000 and cannot
            // match again.
            for (std::size_t at = one.find("ID"); at != std::string::npos; at = one.find("ID", at)) {
                one.replace(at, 2, std::to_string(id));
            }
            p += one;
        }
        p.append(kPageBytes - p.size(), ' ');
        return p;
    }();
    return page;
}

void BM_RegexMatcher_PlainItems(benchmark::State& state) {
    RegexMatcher matcher;
    matcher.Create(utf8ToGbk(kPlainItem));
    for (auto _ : state) {
        std::int32_t count = matcher.Execute(listPage());
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = matcher.MatchCount();
    // Both sides count the page's GBK bytes, not its UTF-8 length, so their throughput figures
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listPage().size()));
}
BENCHMARK(BM_RegexMatcher_PlainItems);

void BM_RawPcre2Jit_PlainItems(benchmark::State& state) {
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    // With line feed as the only newline, a dot stops at \n but accepts \r, so a captured title
    // stays on one line.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    const std::string pattern = gbkToUtf8(utf8ToGbk(kPlainItem));
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_CASELESS | PCRE2_MULTILINE, &error,
                                     &errorOffset, compileContext);
    // pcre2_jit_match runs only code prepared here; without it the call returns a negative error,
    // the match loop ends at once and the counter reads 0.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    std::int64_t count = 0;
    for (auto _ : state) {
        const std::string subject = gbkToUtf8(listPage());
        count = 0;
        PCRE2_SIZE start = 0;
        // This call skips the checks pcre2_match makes, UTF-8 validity among them, so the subject
        // must already be valid. A match returns 3 here, the whole match plus two captures; no
        // match is negative and ends the loop.
        while (pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data,
                               nullptr) > 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
            ++count;
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1; // the pattern never matches empty
        }
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listPage().size()));
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    pcre2_compile_context_free(compileContext);
}
BENCHMARK(BM_RawPcre2Jit_PlainItems);

} // namespace

int main(int argc, char** argv) {
    // These strings must equal the names of the registered functions. The compiler does not link
    // the two, so a renamed benchmark has to be renamed here as well.
    return quillop::bench::runWithRatios(
        argc, argv,
        {{"plain-template items over a 512,000-byte page", "BM_RegexMatcher_PlainItems", "BM_RawPcre2Jit_PlainItems"}});
}
