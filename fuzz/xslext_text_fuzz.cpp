// The Base64 and text functions called as a page calls them, over bytes
// that need not be UTF-8: every call ends (a result or a failed
// transformation), and text that comes in as UTF-8 of XML characters leaves
// the decoding and case functions as UTF-8, with Base64 round trips intact.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "transform_context.h"

namespace {

// Each call reads its text from /in/a and its second text from /in/b; a
// "+" marks a call whose result must be UTF-8 when /in/a is.
const char* const kCalls[] = {
    "+kp:base64-decode(/in/a)",
    "+kp:base64-decode(/in/a, 1)",
    "kp:base64-encode(/in/a)",
    "+kp:base64-decode(kp:base64-encode(/in/a))",
    "+kp:lc(/in/a)",
    "+kp:uc(/in/a)",
    "+kp:title(/in/a)",
    "kp:escape(/in/a)",
    "kp:sql-escape(/in/a)",
    "kp:size-of(/in/a)",
    "kp:escape-bytes(/in/a)",
    "count(kp:split(/in/a, /in/b))",
    "count(kp:split(/in/a, /in/b, 'p'))",
    "kp:permissions-str(kp:size-of(/in/b), /in/a)",
    "count(kp:unpack-creds(kp:split(/in/a, /in/b)))",
    "count(kp:pack-creds(kp:unpack-creds(kp:split(/in/a, /in/b))))",
};

extern "C" void quiet(void*, const char*, ...) {}

struct Call {
    xsltStylesheetPtr style;
    bool utf8;
};

std::vector<Call> compile_calls() {
    std::vector<Call> calls;
    for (const char* call : kCalls) {
        const bool utf8 = call[0] == '+';
        const std::string text = std::string(
                                     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                     "xmlns:kp='" QXCP_XSL_NAMESPACE "'><xsl:template match='/'><r><xsl:value-of "
                                     "select=\"") +
                                 (utf8 ? call + 1 : call) + "\"/></r></xsl:template></xsl:stylesheet>";
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "call.xsl", nullptr, 0);
        xsltStylesheetPtr style = doc ? xsltParseStylesheetDoc(doc) : nullptr;
        if (!style) __builtin_trap();
        calls.push_back(Call{style, utf8});
    }
    return calls;
}

// UTF-8 of XML characters only (no NUL, no control characters but tab,
// newline and carriage return), checked against the table of well-formed
// byte sequences rather than libxml2's reader, which lets overlong forms
// through.
bool xml_text(const std::string& text) {
    struct Range {
        unsigned char lead_low, lead_high, second_low, second_high;
        int length;
    };
    static const Range kRanges[] = {
        {0x00, 0x7f, 0, 0, 1},       {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3},
        {0xe1, 0xec, 0x80, 0xbf, 3}, {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3},
        {0xf0, 0xf0, 0x90, 0xbf, 4}, {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const Range* range = nullptr;
        for (const Range& r : kRanges)
            if (p[i] >= r.lead_low && p[i] <= r.lead_high) range = &r;
        if (!range || i + range->length > n) return false;
        uint32_t c = range->length == 1 ? p[i] : p[i] & (0x7f >> range->length);
        for (int k = 1; k < range->length; ++k) {
            const unsigned char byte = p[i + k];
            const bool ok = k == 1 ? byte >= range->second_low && byte <= range->second_high : (byte & 0xc0) == 0x80;
            if (!ok) return false;
            c = (c << 6) | (byte & 0x3f);
        }
        if (!(c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
              c >= 0x10000))
            return false;
        i += range->length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Compiled once and kept for the life of the process.
    static const std::vector<Call>& calls = *[] {
        xslRegisterExtensions();
        xsltSetGenericErrorFunc(nullptr, quiet);
        xmlSetGenericErrorFunc(nullptr, quiet);
        return new std::vector<Call>(compile_calls());
    }();
    // /in/a before the first 0xff, /in/b after it; NUL bytes end a text as
    // they end a string in the page's tree.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = bytes.find('\xff');
    const std::string a = bytes.substr(0, cut).c_str();
    const std::string b = cut == std::string::npos ? std::string() : bytes.substr(cut + 1).c_str();

    xmlDocPtr in = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(in, nullptr, BAD_CAST "in", nullptr);
    xmlDocSetRootElement(in, root);
    xmlNodeAddContent(xmlNewChild(root, nullptr, BAD_CAST "a", nullptr), BAD_CAST a.c_str());
    xmlNodeAddContent(xmlNewChild(root, nullptr, BAD_CAST "b", nullptr), BAD_CAST b.c_str());
    const bool utf8In = xml_text(a);

    for (const Call& call : calls) {
        xsltTransformContextPtr ctxt = xslNewTransformContext(call.style, in, nullptr);
        if (!ctxt) __builtin_trap();
        xsltSetTransformErrorFunc(ctxt, nullptr, quiet);
        xmlDocPtr out = xsltApplyStylesheetUser(call.style, in, nullptr, nullptr, nullptr, ctxt);
        const bool failed = ctxt->state != XSLT_STATE_OK;
        xsltFreeTransformContext(ctxt);
        if (out && !failed) {
            xmlChar* raw = xmlNodeGetContent(xmlDocGetRootElement(out));
            const std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
            xmlFree(raw);
            if (call.utf8 && utf8In && !text.empty() && !xml_text(text)) __builtin_trap();
            // Decoded bytes are kept whole or refused, never made up.
            if (call.utf8 && call.style == calls[3].style && utf8In && text != a) __builtin_trap();
        }
        if (out) xmlFreeDoc(out);
    }
    xmlFreeDoc(in);
    return 0;
}
