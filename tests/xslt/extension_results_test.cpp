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

// kp:test-tree(first, second, name): a result tree under a document node
// holding an element named `name` (looked up in the tree's dictionary by a
// string made anew on each call, at the same address each time) with the
// text `first`, then an element "both" with `first` and `second` added as
// two texts in turn, and a text `second` beside them; the node-set of the
// three.
extern "C" void test_tree(xmlXPathParserContextPtr ctxt, int) {
    xmlChar* name = xmlXPathPopString(ctxt);
    xmlChar* second = xmlXPathPopString(ctxt);
    xmlChar* first = xmlXPathPopString(ctxt);
    const std::string nameText = name ? reinterpret_cast<const char*>(name) : "";
    const std::string a = first ? reinterpret_cast<const char*>(first) : "";
    const std::string b = second ? reinterpret_cast<const char*>(second) : "";
    xmlFree(name);
    xmlFree(second);
    xmlFree(first);
    xmlDocPtr tree = xslNewResultTree(ctxt);
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(tree);
    xmlNodePtr named = xslNewTreeElement(top, xslTreeName(tree, nameText.c_str()));
    xmlNodePtr both = xslNewTreeElement(top, xslTreeName(tree, "both"));
    if (!named || !both || !xslNewTreeText(named, a.data(), a.size()) || !xslNewTreeText(both, a.data(), a.size()) ||
        !xslNewTreeText(both, b.data(), b.size())) {
        xslPushString(ctxt, "not made");
        return;
    }
    xmlNodePtr text = xslNewTreeText(top, b.data(), b.size());
    xslPushTreeNodes(ctxt, {named, both, text});
}
_xsltExtEntry treeEntry("test-tree", test_tree);

// kp:test-named-tree(): under an element "outer", two elements "inner"
// holding "1" and "2", named by a set of names kept from call to call and
// from transformation to transformation; the node-set of the children of
// "outer". Names that are not of the tree's dictionary give the string
// "foreign" instead.
extern "C" void test_named_tree(xmlXPathParserContextPtr ctxt, int) {
    static xslTreeNames kept{"outer", "inner"};
    xmlDocPtr tree = xslNewResultTree(ctxt);
    const xmlChar* const* names = kept.of(tree);
    if (!names || !xmlDictOwns(tree->dict, names[0]) || !xmlDictOwns(tree->dict, names[1])) {
        xslPushString(ctxt, "foreign");
        return;
    }
    xmlNodePtr outer = xslNewTreeElement(reinterpret_cast<xmlNodePtr>(tree), names[0]);
    for (const char* text : {"1", "2"}) {
        xmlNodePtr inner = xslNewTreeElement(outer, names[1]);
        if (!inner || !xslNewTreeText(inner, text, 1)) {
            xslPushString(ctxt, "not made");
            return;
        }
    }
    xslPushTreeChildren(ctxt, outer);
}
_xsltExtEntry namedTreeEntry("test-named-tree", test_named_tree);

// kp:test-children(count): an element "list" with `count` elements "item"
// holding 1, 2, ... followed by "." (a second text, which goes into the
// first), and texts between them; the node-set of the children of "list".
extern "C" void test_children(xmlXPathParserContextPtr ctxt, int) {
    const int count = static_cast<int>(xmlXPathPopNumber(ctxt));
    xmlDocPtr tree = xslNewResultTree(ctxt);
    const xslTreeMaker make;
    xmlNodePtr list = make.element(reinterpret_cast<xmlNodePtr>(tree), xslTreeName(tree, "list"));
    for (int i = 1; list && i <= count; ++i) {
        const std::string text = std::to_string(i);
        xmlNodePtr item = make.element(list, xslTreeName(tree, "item"));
        if (!item || !make.text(item, text.data(), text.size()) || !make.text(item, ".", 1) ||
            !make.text(list, ",", 1))
            list = nullptr;
    }
    if (!list) {
        xslPushString(ctxt, "not made");
        return;
    }
    xslPushTreeChildren(ctxt, list);
}
_xsltExtEntry childrenEntry("test-children", test_children);

// The nodes a node-registration callback was told of: their types and
// names when it saw them.
std::vector<std::string>* g_registered = nullptr;
extern "C" void record_registered(xmlNodePtr node) {
    if (!g_registered) return;
    const char* name = node->name ? reinterpret_cast<const char*>(node->name) : "(null)";
    g_registered->push_back(std::to_string(node->type) + name);
}

// kp:test-registered(): an element holding a short text and one holding a
// long text, made with the helpers and again with a maker while a
// program's node-registration callback is set; the nodes it was told of.
extern "C" void test_registered(xmlXPathParserContextPtr ctxt, int) {
    xmlDocPtr tree = xslNewResultTree(ctxt);
    const xmlChar* name = xslTreeName(tree, "e");
    const std::string longText(40, 'x');
    std::vector<std::string> seen;
    g_registered = &seen;
    const xmlRegisterNodeFunc former = xmlRegisterNodeDefault(record_registered);
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(tree);
    for (int made = 0; made < 2; ++made) {
        xmlNodePtr first = xslNewTreeElement(top, name);
        xslNewTreeText(first, "ab", 2);
        xmlNodePtr second = xslNewTreeElement(top, name);
        xslNewTreeText(second, longText.data(), longText.size());
    }
    const xslTreeMaker make;
    for (int made = 0; made < 2; ++made) {
        xmlNodePtr first = make.element(top, name);
        make.text(first, "ab", 2);
        xmlNodePtr second = make.element(top, name);
        make.text(second, longText.data(), longText.size());
    }
    xmlRegisterNodeDefault(former);
    g_registered = nullptr;
    std::string told;
    for (const std::string& node : seen) told += node + ",";
    xslPushString(ctxt, told);
}
_xsltExtEntry registeredEntry("test-registered", test_registered);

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

// Short texts live in their nodes, longer ones beside them; a text added
// after a text goes into it. Each reads back whole, copied or not, after
// later calls have made and dropped trees of their own.
TEST(ExtensionResults, TreeTextsOfEveryLengthReadBackWhole) {
    const std::string lengths[] = {
        "",
        "a",
        std::string(7, 'b'),
        std::string(14, 'c'),
        std::string(15, 'd'),
        std::string(16, 'e'),
        std::string(17, 'f'),
        std::string(40, 'g'),
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    };
    for (const std::string& first : lengths) {
        for (const std::string& second : {std::string(), std::string("xy"), std::string(30, 'z')}) {
            const std::string call = "kp:test-tree('" + first + "', '" + second + "', 'n')";
            RunResult r = transform("<xsl:variable name='t' select=\"" + call +
                                    "\"/><xsl:variable name='c'><xsl:copy-of select='$t'/></xsl:variable>"
                                    "<xsl:value-of select=\"count(kp:test-tree('made', 'dropped', 'n'))\"/>|"
                                    "<xsl:value-of select='$t[1]'/>|<xsl:value-of select='$t[2]'/>|"
                                    "<xsl:value-of select='count($t[2]/text())'/>|<xsl:value-of select='$c'/>");
            const std::string expected = "3|" + first + "|" + first + second + "|1|" + first + first + second + second;
            EXPECT_EQ(expected, r.output) << call << "\n" << r.errors;
        }
    }
}

// The dictionary names a transformation remembers are its own and are
// found by their text: a name made anew for every call, at the address of
// the one before, is never taken for it, however many there are.
TEST(ExtensionResults, TreeNamesAreThoseAskedFor) {
    std::string names, expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "n" + std::to_string(i % 20) + (i < 20 ? "" : "x");
        names += "<xsl:value-of select=\"name(kp:test-tree('a', 'b', '" + name + "'))\"/>,";
        expected += name + ",";
    }
    for (int run = 0; run < 2; ++run) {
        RunResult r = transform(names);
        EXPECT_EQ(expected, r.output) << r.errors;
    }
}

// A set of names is looked up once per transformation: each later one,
// with a dictionary of its own (perhaps where the last one's was), gets
// names of its own.
TEST(ExtensionResults, KeptTreeNamesAreThoseOfTheRunningTransformation) {
    for (int run = 0; run < 3; ++run) {
        RunResult r = transform(
            "<xsl:for-each select='kp:test-named-tree()'><xsl:value-of select='name()'/>=<xsl:value-of select='.'/>,"
            "</xsl:for-each><xsl:value-of select='name(kp:test-named-tree()[2]/..)'/>");
        EXPECT_EQ("inner=1,inner=2,outer", r.output) << run << "\n" << r.errors;
    }
}

// The children of an element are pushed each once, in order, for a few of
// them and for more than the node-set's first room holds; a maker's text
// made after a text goes into it.
TEST(ExtensionResults, PushedChildrenAreEveryChildInOrder) {
    for (int count : {0, 1, 2, 4, 5, 6, 9, 10, 11, 30}) {
        const std::string call = "kp:test-children(" + std::to_string(count) + ")";
        RunResult r = transform("<xsl:value-of select='count(" + call + ")'/>|<xsl:for-each select='" + call +
                                "'><xsl:value-of select='.'/></xsl:for-each>|<xsl:value-of select='count(" + call +
                                "/self::item)'/>|<xsl:value-of select='count(" + call + "/text())'/>");
        std::string items;
        for (int i = 1; i <= count; ++i) items += std::to_string(i) + ".,";
        EXPECT_EQ(std::to_string(2 * count) + "|" + items + "|" + std::to_string(count) + "|" + std::to_string(count),
                  r.output)
            << count << "\n" << r.errors;
    }
}

// Tree nodes are made without libxml2's constructors; a program that
// registered a callback for new nodes still hears of each, made whole.
TEST(ExtensionResults, ANodeRegistrationCallbackHearsOfEveryTreeNode) {
    RunResult r = transform("<xsl:value-of select='kp:test-registered()'/>");
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "1e,3text,";
    EXPECT_EQ(expected, r.output) << r.errors;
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
