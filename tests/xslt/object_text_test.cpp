// What a page's value reads as when it is handed over as text.
#include <cstring>

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "object_text.h"
#include "protocol/xml_owners.h"

namespace {

struct XPathObjectFree {
    void operator()(xmlXPathObjectPtr o) const { xmlXPathFreeObject(o); }
};
struct XPathContextFree {
    void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
};

TEST(ObjectText, NodesValuesAndTrees) {
    const char* xml = "<r a='1&amp;2'><m>a&amp;b</m><e x='y'><f/></e></r>";
    XmlDocOwner doc(xmlReadMemory(xml, static_cast<int>(strlen(xml)), "t.xml", nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc);
    std::unique_ptr<xmlXPathContext, XPathContextFree> xpath(xmlXPathNewContext(doc.get()));
    const struct {
        const char* expr;
        const char* text;
    } rows[] = {
        {"/r/m/text()", "a&amp;b"},          // text nodes keep their XML escaping
        {"string(/r/m)", "a&b"},             // a string is its value
        {"/r/@a", "1&2"},                    // an attribute contributes its value
        {"/r/e", "<e x=\"y\"><f/></e>"},     // elements with their markup
        {"/r/m | /r/e/f", "<m>a&amp;b</m><f/>"},
        {"/", "<r a=\"1&amp;2\"><m>a&amp;b</m><e x=\"y\"><f/></e></r>"},  // a document: its children
        {"/nothing", ""},
        {"1 + 4", "5"},
        {"true()", "true"},
    };
    for (const auto& row : rows) {
        std::unique_ptr<xmlXPathObject, XPathObjectFree> value(xmlXPathEval(BAD_CAST row.expr, xpath.get()));
        ASSERT_TRUE(value) << row.expr;
        EXPECT_EQ(xpathObjectToText(doc.get(), value.get(), false), row.text) << row.expr;
    }
}

TEST(ObjectText, TreeFragmentSerialisesEveryNode) {
    // A result tree's top-level nodes are written as they stand, text escaped.
    XmlDocOwner tree(xmlNewDoc(BAD_CAST "1.0"));
    xmlAddChild(reinterpret_cast<xmlNodePtr>(tree.get()), xmlNewText(BAD_CAST "x<y "));
    xmlNodePtr b = xmlNewNode(nullptr, BAD_CAST "b");
    xmlAddChild(reinterpret_cast<xmlNodePtr>(tree.get()), b);
    xmlXPathObjectPtr fragment = xmlXPathNewValueTree(reinterpret_cast<xmlNodePtr>(tree.release()));
    ASSERT_TRUE(fragment);
    EXPECT_EQ(xpathObjectToText(nullptr, fragment, false), "x&lt;y <b/>");
    xmlXPathFreeObject(fragment);  // frees the tree it owns
}

}  // namespace
