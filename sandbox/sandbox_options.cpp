/*
 * Turns the command line into a SandboxOptions and supplies the help and version texts. Parsing
 * starts from the defaults in the struct and walks the arguments once, splitting off an inline
 * value, handling the flags, then fetching a value and checking it for the named option. The first
 * mistake ends the parse with a message in `error` and no options. Rules that tie two options
 * together are checked after the loop, so the order of options on the command line does not
 * matter.
 */
#include "sandbox_options.h"

#include "quillop_version.h"

#include <charconv>

namespace quillop::sandbox {

namespace {

// The whole text must be one number within `low` and `high`, both included. from_chars stops at
// the first character it cannot use, so "12x" is caught by comparing `end` with the end of the
// text. Blanks in front, a leading "+" and an empty text fail as well. `value` is written only on
// success, so a rejected number leaves the default in place.
template <typename Number> bool readNumber(const std::string& text, Number low, Number high, Number& value) {
    Number parsed{};
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (failure != std::errc{} || end != text.data() + text.size() || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

// Defaults are written out by hand here, so a changed default in SandboxOptions has to be changed
// in this text as well.
std::string usageText() {
    return "usage: quillop-sandbox [options]\n"
           "\n"
           "Plays the vendor service and the marketplace (gateway, item, shop and picture hosts) on one loopback\n"
           "port, telling the hosts apart by name under localhost. Prints \"listening on 127.0.0.1:PORT\" once\n"
           "it accepts requests (\", tls 127.0.0.1:PORT\" follows when TLS is on); SIGINT or SIGTERM ends it.\n"
           "\n"
           "  --port N               port on 127.0.0.1; 0 (the default) picks a free one\n"
           "  --seed N               catalog seed (default 1)\n"
           "  --items N              number of items (default 60)\n"
           "  --shops N              number of shops (default 6)\n"
           "  --page-size N          items on one result page (default 4)\n"
           "  --latency-ms N         milliseconds added to every answer (default 0)\n"
           "  --connect-latency-ms N milliseconds more before the first answer on each new connection (default 0)\n"
           "  --credentials FILE     credentials, one \"APPKEY APPSECRET\" a line (a key alone: no secret);\n"
           "                         default: the built-in demo set\n"
           "  --credentials-document FILE\n"
           "                         serve this file's bytes as the credentials list document instead\n"
           "  --no-vendor-service    the credentials list document answers 404; the gateway still takes the keys\n"
           "  --fail KEY:always      every gateway call with KEY fails with a call limit\n"
           "  --fail KEY:isv         every gateway call with KEY is refused with an \"isv.\" sub-code\n"
           "  --fail KEY:N           gateway calls with KEY beyond N within one second fail (repeatable)\n"
           "  --list-file FILE       write the catalog as a list file (GBK) before listening\n"
           "  --tls-authority-file FILE\n"
           "                         also listen for TLS: the certificate names every host below and is signed\n"
           "                         by an authority made at start, whose certificate goes to FILE (PEM)\n"
           "  --tls-port N           the TLS port; 0 (the default) picks a free one\n"
           "  --tls-fault expired|wrong-name|unknown-authority\n"
           "                         serve a certificate that has expired, names other hosts, or is signed by\n"
           "                         an authority other than the one in FILE\n"
           "  --https-only           answer plain requests with a 301 to the TLS port, and write https\n"
           "                         addresses into pages and answers\n"
           "  --help                 this text\n"
           "  --version              the program's version\n"
           "\n"
           "Hosts (PORT as printed):\n"
           "  vendor.localhost:PORT       /qzmv_api//app2.xml, /qzmv_api/app2.xml, /news.htm, /help.htm\n"
           "  gw.localhost:PORT           /router/rest\n"
           "  item.localhost:PORT         /item.htm?id=ID   (detail.localhost: the mall's item pages)\n"
           "  shopN.localhost:PORT        /, /search.htm?..., /category-N.htm\n"
           "  img01.taobaocdn.localhost:PORT, pic.localhost:PORT   pictures\n"
           "  m.tb.localhost:PORT         /ID: a short link, redirected to the item page\n"
           "  control.localhost:PORT      GET /log, POST /log/reset, GET /catalog, GET /list.txt,\n"
           "                              POST /fail?key=KEY&mode=always|isv|N|off,\n"
           "                              GET /connections (connections accepted so far)\n";
}

std::string versionText() {
    return std::string("quillop-sandbox ") + kVersion + "\n";
}

// When an option is repeated the last value wins, except for "--fail", whose rules add up. `error`
// is left untouched on success.
std::optional<SandboxOptions> parseOptions(const std::vector<std::string>& arguments, std::string& error) {
    SandboxOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=", so "--credentials=a=b" gives the name "--credentials" and the
        // value "a=b". Only names with two dashes are split. An empty optional means no "=" was
        // given, which differs from "--port=" with its empty value.
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }
        if (name == "--help" || name == "-h") {
            // Sets a flag and goes on parsing, so a wrong option later on still makes the whole
            // parse fail.
            options.help = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
            continue;
        }
        // With an inline value this flag is not accepted: it falls through to the chain below and
        // ends as an unknown option.
        if (name == "--no-vendor-service" && !inlineValue) {
            options.withoutVendorService = true;
            continue;
        }
        if (name == "--https-only") {
            options.httpsOnly = true;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like and moves the loop past it. "--port
            // --seed" therefore reads "--seed" as the port and reports a bad value.
            value = arguments[++i];
        } else {
            error = name + " needs a value";
            return std::nullopt;
        }
        bool good = true;
        if (name == "--port") {
            good = readNumber(value, 0, 65535, options.port);
        } else if (name == "--seed") {
            // The type is spelled out because the plain 0 would be deduced as int and clash with
            // the 64-bit limit and target.
            good = readNumber<std::uint64_t>(value, 0, UINT64_MAX, options.seed);
        } else if (name == "--items") {
            good = readNumber(value, 0, 100000, options.items);
        } else if (name == "--shops") {
            // Zero shops pass here because they are valid when there are no items either; the
            // check after the loop decides.
            good = readNumber(value, 0, 999, options.shops);
        } else if (name == "--page-size") {
            // The lower bound is 1, not 0, so a result page holds at least one item.
            good = readNumber(value, 1, 1000, options.pageSize);
        } else if (name == "--latency-ms") {
            good = readNumber(value, 0, 600000, options.latencyMs);
        } else if (name == "--connect-latency-ms") {
            good = readNumber(value, 0, 600000, options.connectLatencyMs);
        } else if (name == "--credentials") {
            options.credentialsFile = value;
        } else if (name == "--credentials-document") {
            options.credentialsDocumentFile = value;
        } else if (name == "--list-file") {
            options.listFile = value;
        } else if (name == "--tls-authority-file") {
            options.tlsAuthorityFile = value;
        } else if (name == "--tls-port") {
            good = readNumber(value, 0, 65535, options.tlsPort);
        } else if (name == "--tls-fault") {
            const auto fault = parseTlsFault(value);
            good = fault.has_value();
            // value_or only keeps the assignment valid for an unknown word; `good` is false then
            // and the options are dropped.
            options.tlsFault = fault.value_or(TlsFault::none);
        } else if (name == "--fail") {
            // The last colon separates key and rule, so a key may contain colons itself: "a:b:5"
            // gives the key "a:b" and the rule "5".
            auto colon = value.rfind(':');
            auto rule = colon == std::string::npos ? std::nullopt : parseFailureRule(value.substr(colon + 1));
            // A missing colon leaves `rule` empty, and a colon at position 0 means an empty key;
            // both are refused.
            good = rule && colon > 0;
            if (good) {
                options.failures.emplace_back(value.substr(0, colon), *rule);
            }
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
        if (!good) {
            // For "--port 70000" the message reads "bad value for --port: 70000".
            error = "bad value for " + name + ": " + value;
            return std::nullopt;
        }
        // Reached with an empty value only by the options that take a file name, since the number,
        // fault and failure parsers above have already refused it. Elsewhere an empty file name
        // means the option was not given, as in the check on tlsAuthorityFile below.
        if (good && value.empty()) {
            error = name + " needs a value";
            return std::nullopt;
        }
    }
    // The TLS port is opened only when an authority file is named, so without one there would be
    // nothing to redirect plain requests to.
    if (options.httpsOnly && options.tlsAuthorityFile.empty()) {
        error = "--https-only needs --tls-authority-file";
        return std::nullopt;
    }
    // The default of 60 items counts here too, so "--shops 0" alone is refused and needs "--items
    // 0" beside it.
    if (options.items > 0 && options.shops == 0) {
        error = "--items needs at least one shop";
        return std::nullopt;
    }
    return options;
}

} // namespace quillop::sandbox
