// Arbitrary bytes as the subject, pattern, replacement and flags of
// kp:re-test, kp:re-match and kp:re-replace, each called by a page over an
// input that holds the bytes unchecked (as a page's data can): no call may
// crash, leak or hang, and a page that succeeds answers UTF-8 text.
//
// Input: one byte of flags (bit 0 "i", bit 1 "m", bit 2 "g", bit 3 a letter
// that means nothing), then the subject, the pattern and the replacement
// separated by NUL bytes.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "extension_registration.h"
#include "regex/regex_text.h"
#include "transform_context.h"
#include "protocol/xml_owners.h"

namespace {

// Longer subjects only make the matcher's own bound slower to reach.
constexpr std::size_t kLongestText = 256;

void quiet(void*, const char*, ...) {}

const char* const kCalls[] = {
    "kp:re-test(string(/in/s), string(/in/p), string(/in/f))",
    "kp:re-match(string(/in/s), string(/in/p), string(/in/f))",
    "kp:re-replace(string(/in/s), string(/in/p), string(/in/r), string(/in/f))",
};

struct StylesheetFree {
    void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
typedef std::unique_ptr<xsltStylesheet, StylesheetFree> StylesheetOwner;

// One page per function, so that a failing call leaves the others to run.
std::vector<StylesheetOwner>& pages() {
    static std::vector<StylesheetOwner> made = [] {
        xslRegisterExtensions();
        xsltSetGenericErrorFunc(nullptr, quiet);
        xmlSetGenericErrorFunc(nullptr, quiet);
        std::vector<StylesheetOwner> out;
        for (const char* call : kCalls) {
            const std::string text =
                std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                            "xmlns:kp='" QXCP_XSL_NAMESPACE
                            "'><xsl:template match='/'><r><xsl:for-each select=\"") +
                call + "\">[<xsl:value-of select='.'/>]</xsl:for-each></r></xsl:template></xsl:stylesheet>";
            xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "regex.xsl", nullptr, 0);
            xsltStylesheetPtr style = doc ? xsltParseStylesheetDoc(doc) : nullptr;
            if (!style) std::abort();
            out.emplace_back(style);
        }
        return out;
    }();
    return made;
}

void add_text(xmlNodePtr parent, const char* name, const std::string& bytes) {
    xmlNodePtr node = xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
    if (node) xmlNodeAddContentLen(node, BAD_CAST bytes.data(), static_cast<int>(bytes.size()));
}

// The next NUL-separated part of the input, at most kLongestText bytes.
std::string next_part(const uint8_t*& data, const uint8_t* end) {
    const uint8_t* start = data;
    while (data < end && *data != 0) ++data;
    std::string part(reinterpret_cast<const char*>(start), static_cast<std::size_t>(data - start));
    if (data < end) ++data;
    if (part.size() > kLongestText) part.resize(kLongestText);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<StylesheetOwner>& styles = pages();
    const uint8_t bits = data[0];
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    std::string flags;
    if (bits & 1) flags += 'i';
    if (bits & 2) flags += 'm';
    if (bits & 4) flags += 'g';
    if (bits & 8) flags += 'x';
    const std::string subject = next_part(at, end);
    const std::string pattern = next_part(at, end);
    const std::string replacement = next_part(at, end);

    XmlDocOwner input(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(input.get(), nullptr, BAD_CAST "in", nullptr);
    xmlDocSetRootElement(input.get(), root);
    add_text(root, "s", subject);
    add_text(root, "p", pattern);
    add_text(root, "r", replacement);
    add_text(root, "f", flags);

    for (StylesheetOwner& style : styles) {
        xsltTransformContextPtr ctxt = xslNewTransformContext(style.get(), input.get(), nullptr);
        if (!ctxt) continue;
        XmlDocOwner out(xsltApplyStylesheetUser(style.get(), input.get(), nullptr, nullptr, nullptr, ctxt));
        const bool failed = ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
        xsltFreeTransformContext(ctxt);
        if (!out || failed) continue;
        XmlStringOwner text(xmlNodeGetContent(xmlDocGetRootElement(out.get())));
        // Whatever the input, an answer is text a page can carry on with.
        if (!regexIsUtf8(xml_text(text))) std::abort();
    }
    return 0;
}
