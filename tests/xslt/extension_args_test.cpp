// The argument reader's pops and the option-list parser, inside real
// extension calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_options.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"
#include "xslt/xslt_run.h"

using qxcp_test::GenericErrors;
using qxcp_test::RunResult;
using qxcp_test::run_stylesheet;
using qxcp_test::Stylesheet;
using qxcp_test::text_stylesheet;

namespace {

// What the called function does with its reader; set by each test.
std::function<std::string(xslArgReader&)> g_body;
// The call's parser context while the body runs.
xmlXPathParserContextPtr g_ctxt = nullptr;

// The body pops the call's arguments through the reader, and its text is then pushed as the
// function's one result. libxml2 copies the string, so out may end with this function. With no
// body set the result is empty.
void test_args(xmlXPathParserContextPtr ctxt, int nargs) {
    g_ctxt = ctxt;
    xslArgReader args(ctxt, nargs);
    std::string out = g_body ? g_body(args) : std::string();
    valuePush(ctxt, xmlXPathNewString(BAD_CAST out.c_str()));
}
_xsltExtEntry argsEntry("test-args", test_args);

// The arguments land inside a double-quoted XML attribute, so string literals in them need single
// quotes and markup characters would have to be escaped.
RunResult call(const std::string& arguments, const std::string& input = "<r/>") {
    xslRegisterExtensions();
    Stylesheet s(text_stylesheet("<xsl:value-of select=\"kp:test-args(" + arguments + ")\"/>"));
    // Not an ASSERT, because that returns without a value and this function has to return one; a
    // stylesheet that failed to compile gives an empty result below.
    EXPECT_NE(s.style, nullptr);
    return s.style ? run_stylesheet(s.style, input) : RunResult();
}

TEST(ExtensionArgs, PopsTakeTheLastArgumentFirst) {
    g_body = [](xslArgReader& a) {
        std::string s, rest;
        unsigned n = 0;
        bool b = false;
        // With one bound the count must be exactly 3.
        if (a.checkArgs(3) != 0) return std::string("bad count");
        a.popBoolean(b);
        a.popNumber(n);
        a.popString(s);
        // Nothing is left to pop at this point, so this gives -1, the last field of the output.
        int extra = a.popString(rest);
        return s + "," + std::to_string(n) + "," + (b ? "true" : "false") + "," + std::to_string(extra);
    };
    // The fraction is cut off, not rounded: 42.9 gives 42.
    EXPECT_EQ(call("'text', 42.9, 1=1").output, "text,42,true,-1");
    // A negative number wraps round in the unsigned target, so -1 gives 4294967295. The number 0
    // pops as false.
    EXPECT_EQ(call("'text', -1, 0").output, "text,4294967295,false,-1");
}

TEST(ExtensionArgs, StringPopsGiveTheXPathStringValue) {
    g_body = [](xslArgReader& a) {
        std::string s;
        // The return code is printed before the text, so an empty string that was popped, 0[],
        // differs from a failed pop.
        const int rc = a.popString(s);
        return std::to_string(rc) + "[" + s + "]";
    };
    // The entity splits the text of x and of ref into several nodes, and mixed holds text, CDATA,
    // a comment, a processing instruction and nested elements, so the string value has to be put
    // together from parts.
    const std::string input =
        "<!DOCTYPE r [<!ENTITY ent 'ENT'>]><r x='1&ent;2' y='plain' z=''><e>one</e><e>two</e><empty/>"
        "<mixed>a<![CDATA[<b>]]>c<!--note--><?pi data?>d<i>e<j>f</j></i></mixed><ref>a&ent;b</ref></r>";
    // For a node-set the value is that of the first node in document order, however the expression
    // lists them: /r/e[2] | /r/e[1] gives one. Comments and processing instructions add nothing to
    // an element's value but have their own text when selected directly.
    const struct {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"'text'", "0[text]"},
        {"''", "0[]"},
        {"12.5", "0[12.5]"},
        {"1 div 0", "0[Infinity]"},
        {"1=1", "0[true]"},
        {"/r/none", "0[]"},
        {"/r/e", "0[one]"},
        {"/r/e[2] | /r/e[1]", "0[one]"},
        {"/r/e[2]/text()", "0[two]"},
        {"/r/empty", "0[]"},
        {"/r/mixed", "0[a<b>cdef]"},
        {"/r/mixed/comment()", "0[note]"},
        {"/r/mixed/processing-instruction()", "0[data]"},
        {"/r/ref", "0[aENTb]"},
        {"/r/@x", "0[1ENT2]"},
        {"/r/@y", "0[plain]"},
        {"/r/@z", "0[]"},
        {"/", "0[onetwoa<b>cdefaENTb]"},
    };
    for (const auto& c : cases) {
        RunResult r = call(c.argument, input);
        EXPECT_EQ(r.output, c.expected) << c.argument;
    }
}

// Without a running transformation, or without a call, the count check
// fails whatever the count, and nothing is reported: the call's XPath
// error is left as it was.
TEST(ExtensionArgs, TheCountCheckFailsQuietlyOutsideATransformation) {
    xmlXPathContextPtr xpath = xmlXPathNewContext(nullptr);
    ASSERT_NE(xpath, nullptr);
    // The expression is never evaluated; the context is wanted for its stack, which is filled by
    // hand below.
    xmlXPathParserContextPtr ctxt = xmlXPathNewParserContext(BAD_CAST "1", xpath);
    ASSERT_NE(ctxt, nullptr);
    // A parser context gets its value stack when an expression is run on it.
    ctxt->valueTab = static_cast<xmlXPathObjectPtr*>(xmlMalloc(4 * sizeof(xmlXPathObjectPtr)));
    ASSERT_NE(ctxt->valueTab, nullptr);
    // Must match the four slots allocated above, since valuePush compares against it to decide
    // whether the table has to grow.
    ctxt->valueMax = 4;
    valuePush(ctxt, xmlXPathNewString(BAD_CAST "a"));
    valuePush(ctxt, xmlXPathNewString(BAD_CAST "b"));
    const struct {
        int minimum, maximum;
    } bounds[] = {{2, 2}, {1, 3}, {3, 3}, {0, 1}, {2, -1}};
    // Two values are on the stack, so {2, 2} and {1, 3} are bounds they would meet, while {3, 3}
    // and {0, 1} are not. The answer is -1 for each of them.
    for (const auto& b : bounds) {
        xslArgReader args(ctxt, 2);
        EXPECT_EQ(-1, args.checkArgs(b.minimum, b.maximum)) << b.minimum << ".." << b.maximum;
        EXPECT_EQ(XPATH_EXPRESSION_OK, ctxt->error) << b.minimum << ".." << b.maximum;
        // The second case, a reader without any parser context.
        xslArgReader none(nullptr, 0);
        EXPECT_EQ(-1, none.checkArgs(b.minimum, b.maximum)) << b.minimum << ".." << b.maximum;
    }
    // The checks popped nothing: both strings are still on the stack.
    EXPECT_EQ(2, ctxt->valueNr);
    xmlXPathFreeParserContext(ctxt);
    xmlXPathFreeContext(xpath);
}

// A text popped is libxml2's string value of the argument, whichever way
// the reader takes it: in place from a string or a node holding one text,
// or the general way for anything else (several nodes or texts, markup
// below a node, values converted).
TEST(ExtensionArgs, TextPopsGiveLibxml2sStringValue) {
    g_body = [](xslArgReader& a) {
        // Taken before the pop, while the argument is still on top of the stack; the cast reads
        // the value and leaves it there.
        XmlStringOwner expected(xmlXPathCastToString(g_ctxt->value));
        xslArgText popped;
        const int rc = a.popText(popped);
        const std::string text(popped.view());
        // The length check ties the two views of the text together: c_str() has to end exactly
        // where view() ends, which matters when the text is read in place.
        const bool same = rc == 0 && expected && text == reinterpret_cast<const char*>(expected.get()) &&
                          std::strlen(popped.c_str()) == text.size();
        return std::string(same ? "==" : "!=") + " [" + text + "]";
    };
    // The elements cover the shapes text can have: one text, one CDATA section, a text followed by
    // CDATA, no children, one or two child elements, mixed content, a lone comment and a single
    // blank.
    const std::string input =
        "<r a='1' e=''><t>one</t><cd><![CDATA[<two>]]></cd><tc>a<![CDATA[b]]></tc><n/><el><i>x</i></el>"
        "<el2><i>x</i><i>y</i></el2><mixed>a<i>b</i>c</mixed><c><!--note--></c><ws> </ws></r>";
    for (const char* argument :
         {"'text'", "''", "concat('a', 'b')", "12.5", "1=1", "/r/@a", "/r/@e", "/r/t", "/r/t/text()", "/r/cd",
          "/r/cd/text()", "/r/tc", "/r/tc/text()", "/r/n", "/r/el", "/r/el2", "/r/mixed", "/r/mixed/text()",
          "/r/c", "/r/c/comment()", "/r/ws", "/r/none", "/r/t | /r/cd", "/r", "/", "/r/@*"}) {
        const std::string output = call(argument, input).output;
        // The marker has to be at the very start. A call that failed has no output and is caught
        // here as well.
        EXPECT_EQ(output.rfind("== ", 0), 0u) << argument << ": " << output;
    }
}

// A number popped from nodes is libxml2's number value of them, whichever
// way their text is read: digits alone, or anything else.
TEST(ExtensionArgs, NumberPopsGiveTheXPathNumberValue) {
    g_body = [](xslArgReader& a) {
        // Computed first, because the pop below takes the value off the stack.
        const double expected = xmlXPathCastToNumber(g_ctxt->value);
        double popped = 0;
        a.popDouble(popped);
        // NaN is unequal to itself, so a text that is no number needs its own comparison.
        const bool same = std::isnan(expected) ? std::isnan(popped) : popped == expected;
        char text[128];
        // Seventeen significant digits are enough to tell any two doubles apart, so a failure
        // shows the real difference.
        std::snprintf(text, sizeof text, "%.17g %s %.17g", popped, same ? "==" : "!=", expected);
        return std::string(text);
    };
    // The digit runs grow from 5 to 15, 16 and 20 digits; the last, 99999999999999999999, is
    // larger than a 64-bit integer can hold. The others bring in blanks, leading zeros, a sign, a
    // fraction, trailing letters and text spread over several nodes, such as 1 and 2 in m, which
    // together read as 12.
    const std::string input =
        "<!DOCTYPE r [<!ENTITY ent '7'>]><r a='42' b=' 12 ' c='1&ent;'><d>86400</d><d15>123456789012345</d15>"
        "<d16>1234567890123456</d16><d20>99999999999999999999</d20><z>007</z><zero>0</zero><neg>-5</neg>"
        "<f>2.5</f><dot>5.</dot><e></e><w>12x</w><s>1 2</s><m>1<i>2</i></m><c><![CDATA[3]]>4</c></r>";
    for (const char* argument :
         {"/r/@a", "/r/@b", "/r/@c", "/r/d", "/r/d/text()", "/r/d15", "/r/d16", "/r/d20", "/r/z", "/r/zero",
          "/r/neg", "/r/f", "/r/dot", "/r/e", "/r/w", "/r/s", "/r/m", "/r/c", "/r/none", "/r/d | /r/z", "/r/*"}) {
        const std::string output = call(argument, input).output;
        // Both markers have spaces round them, so the match cannot come from the numbers
        // themselves.
        EXPECT_NE(output.find(" == "), std::string::npos) << argument << ": " << output;
    }
}

TEST(ExtensionArgs, EidsFromStringsAndTrees) {
    const std::string guid = "0a1b2c3d-0000-1111-2222-333344445555";
    g_body = [](xslArgReader& a) {
        std::set<QXL::QXLEID> eids;
        int rc = a.popEIDs(eids);
        // The output is the return code, the number of ids, then each id as text.
        std::string out = std::to_string(rc) + ":" + std::to_string(eids.size());
        for (const auto& e : eids) out += ":" + e.toString();
        return out;
    };
    EXPECT_EQ(call("'" + guid + "'").output, "0:1:" + guid);
    // Text that is not a GUID is passed over and is no error: the return code stays 0 and the set
    // stays empty.
    EXPECT_EQ(call("'not a guid'").output, "0:0");
    // A node-set whose texts hold one GUID and one word.
    EXPECT_EQ(call("/r/*", "<r><e>" + guid + "</e><e>word</e></r>").output, "0:1:" + guid);
}

TEST(ExtensionArgs, NodesAppendUnderTheIteratorAndMessagesCopyEachNode) {
    g_body = [](xslArgReader& a) {
        QXL::auto_destroy<QXL::QXLMessage> msg(new QXAXML());
        msg->create("packet");
        std::unique_ptr<QXL::QXLMessageIterator> it(msg->newIterator());
        // The nodes are added where the iterator stands, here inside the new packet.
        int rc = a.popNodes(*it);
        char* text = msg->toText(nullptr, "", 0);
        std::string out = std::to_string(rc) + ":" + (text ? text : "");
        // The text belongs to the caller and is released with free; a null one was already turned
        // into an empty string above.
        free(text);
        return out;
    };
    RunResult r = call("/r/*", "<r><a x='1'>t</a><b/></r>");
    // The match runs up to the closing tag, so it also shows the order of the copies and that
    // nothing follows them.
    EXPECT_NE(r.output.find("<a x=\"1\">t</a><b/></packet>"), std::string::npos) << r.output;
    r = call("/r/none", "<r/>");
    // An empty node-set is a success with nothing to add.
    EXPECT_EQ(r.output.substr(0, 2), "0:");
    EXPECT_EQ(r.output.find("<packet>"), std::string::npos);

    g_body = [](xslArgReader& a) {
        std::vector<QXL::QXLMessagePtr> msgs;
        int rc = a.popMessages(msgs);
        std::string out = std::to_string(rc);
        for (const QXL::QXLMessagePtr& m : msgs) {
            // The cast relies on the popped messages being QXAXML objects, whose document gives
            // the name of the root.
            xmlNodePtr root = xmlDocGetRootElement(static_cast<QXAXML*>(m.get())->m_doc);
            out += std::string(":") + reinterpret_cast<const char*>(root->name);
        }
        return out;
    };
    // One message for each selected node, in document order. The nested c was not selected, so it
    // travels inside b and gets no message of its own.
    EXPECT_EQ(call("/r/*", "<r><a/><b><c/></b></r>").output, "0:a:b");
}

TEST(ExtensionArgs, NodePopsRefuseOtherTypes) {
    g_body = [](xslArgReader& a) {
        std::vector<QXL::QXLMessagePtr> msgs;
        return std::to_string(a.popMessages(msgs));
    };
    // A number is not a node-set. The body still returns a string, yet the transformation ends
    // without a result.
    RunResult r = call("42");
    EXPECT_FALSE(r.hasResult);
}

TEST(ExtensionOptions, FlagsValuesAndUnknownOptions) {
    std::string mode;
    // The default-built element at the end closes the table, as no length is passed to the parser.
    const optionType table[] = {optionType("alpha", 1), optionType("beta", 2), optionType("mode", 4, &mode),
                                optionType()};
    struct Case {
        const char* text;
        // The flags to start from. With 2 given, alpha adds 1 and no-beta clears 2, leaving 1; an
        // empty list returns the 2 unchanged. With 0 given, mode=fast adds 4 and beta 2, making 6.
        int bits;
        int expected;
        const char* error;
    } cases[] = {
        {"alpha,no-beta", 2, 1, ""},
        {"alpha,gamma", 2, -1, "invalid option: gamma"},
        {"", 2, 2, ""},
        {"alpha,", 2, -1, "invalid option: "},
        {"mode=fast,beta", 0, 6, ""},
        {"no-mode", 0, -1, "invalid option: no-mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Created anew for each case, so the text compared below comes from this parse alone.
        GenericErrors errors;
        EXPECT_EQ(xslGetOptions(c.text, table, c.bits), c.expected);
        EXPECT_EQ(errors.text, c.error);
    }
    // The value stored by mode=fast is still there after the later no-mode, which was refused as
    // an invalid option.
    EXPECT_EQ(mode, "fast");
}

}  // namespace
