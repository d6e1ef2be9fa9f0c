// The result helpers inside real extension calls: each kind of value reaches
// the stylesheet, a document the function made lives as long as the
// transformation (the sanitizer sees a use after it was freed, and any
// document left behind), and a helper that cannot push frees what it was
// given and leaves the call's stack as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include "extension_registration.h"
#include "extension_results.h"
#include "xslt/xslt_run.h"

using qxcp_test::RunResult;
using qxcp_test::run_stylesheet;
using qxcp_test::Stylesheet;
using qxcp_test::text_stylesheet;

namespace {

XmlDocOwner items_document() {
    const char text[] = "<d><i>1</i><i>2</i><i>3</i></d>";
    return XmlDocOwner(xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, 0));
}

std::vector<xmlNodePtr> items_of(xmlDocPtr doc) {
    std::vector<xmlNodePtr> items;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next) items.push_back(n);
    return items;
}

// kp:test-result(kind): pushes one value of that kind through the helpers.
extern "C" void test_result(xmlXPathParserContextPtr ctxt, int) {
    xmlChar* asked = xmlXPathPopString(ctxt);
    const std::string kind = asked ? reinterpret_cast<const char*>(asked) : "";
    xmlFree(asked);
    if (kind == "string") {
        xslPushString(ctxt, "a<b");
    } else if (kind == "number") {
        xslPushNumber(ctxt, 2.5);
    } else if (kind == "boolean") {
        xslPushBoolean(ctxt, true);
    } else if (kind == "empty") {
        xslPushEmptyNodeSet(ctxt);
    } else if (kind == "document") {
        xslPushNewDocument(ctxt, items_document());
    } else if (kind == "nodes") {
        // The last two items only.
        XmlDocOwner doc = items_document();
        std::vector<xmlNodePtr> items = items_of(doc.get());
        xslPushNewNodes(ctxt, std::move(doc), {items[1], items[2]});
    } else if (kind == "foreign") {
        // A node of another document: refused, the document freed, nothing
        // pushed; the function then says what it saw.
        XmlDocOwner other = items_document();
        const int depth = ctxt->valueNr;
        const int rc = xslPushNewNodes(ctxt, items_document(), items_of(other.get()));
        xslPushString(ctxt, std::to_string(rc) + (ctxt->valueNr == depth ? " untouched" : " touched"));
    }
}
_xsltExtEntry resultEntry("test-result", test_result);

RunResult transform(const std::string& body) {
    xslRegisterExtensions();
    Stylesheet s(text_stylesheet(body));
    EXPECT_NE(s.style, nullptr);
    return s.style ? run_stylesheet(s.style, "<r/>") : RunResult();
}

TEST(ExtensionResults, EveryKindOfValueReachesTheStylesheet) {
    struct Case {
        const char* select;
        const char* output;
    } cases[] = {
        {"kp:test-result('string')", "a<b"},
        {"kp:test-result('number') * 2", "5"},
        {"kp:test-result('boolean') and true()", "true"},
        {"count(kp:test-result('empty'))", "0"},
        {"sum(kp:test-result('document')/d/i)", "6"},
        {"count(kp:test-result('nodes'))", "2"},
        {"sum(kp:test-result('nodes'))", "5"},
        {"kp:test-result('foreign')", "-1 untouched"},
    };
    for (const Case& c : cases) {
        RunResult r = transform(std::string("<xsl:value-of select=\"") + c.select + "\"/>");
        EXPECT_EQ(c.output, r.output) << c.select << "\n" << r.errors;
        EXPECT_EQ(0, r.state) << c.select;
    }
}

TEST(ExtensionResults, MadeDocumentsLiveAsLongAsTheTransformation) {
    // Read after further calls and templates have run.
    RunResult r = transform(
        "<xsl:variable name='d' select=\"kp:test-result('document')\"/>"
        "<xsl:variable name='n' select=\"kp:test-result('nodes')\"/>"
        "<xsl:value-of select=\"count(kp:test-result('document'))\"/>"
        "<xsl:for-each select='$d/d/i | $n'><xsl:value-of select='.'/></xsl:for-each>"
        "<xsl:value-of select='$d/d/i[1]'/>");
    EXPECT_EQ("1123231", r.output) << r.errors;
}

TEST(ExtensionResults, OutsideATransformationNothingIsPushedAndNothingLeaks) {
    xmlXPathContextPtr xpath = xmlXPathNewContext(nullptr);
    ASSERT_NE(xpath, nullptr);
    xmlXPathParserContextPtr ctxt = xmlXPathNewParserContext(BAD_CAST "1", xpath);
    ASSERT_NE(ctxt, nullptr);
    const int depth = ctxt->valueNr;
    XmlDocOwner doc = items_document();
    std::vector<xmlNodePtr> items = items_of(doc.get());
    EXPECT_EQ(-1, xslPushNewNodes(ctxt, std::move(doc), items));
    EXPECT_EQ(-1, xslPushNewDocument(ctxt, items_document()));
    EXPECT_EQ(-1, xslPushNewDocument(ctxt, XmlDocOwner()));
    EXPECT_EQ(depth, ctxt->valueNr);
    // The plain values need no transformation.
    EXPECT_EQ(0, xslPushString(ctxt, "x"));
    EXPECT_EQ(depth + 1, ctxt->valueNr);
    xmlXPathFreeParserContext(ctxt);
    xmlXPathFreeContext(xpath);
}

}  // namespace
