// The page writer against libxslt's own: every result below must come out
// byte for byte as xsltSaveResultToString writes it, whether the writer
// handles the tree itself or hands it back.
#include <gtest/gtest.h>

#include <string>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "html_result.h"
#include "protocol/xml_owners.h"
#include "xslt_run.h"

namespace {

// Both output and body are pasted into a stylesheet as they stand, so markup characters are
// escaped once for the XML parser. They reach the result tree unescaped, and the writer decides
// what to escape again.
struct Case {
    const char* name;
    const char* output;  // the xsl:output element
    const char* body;    // the root template's content
    bool handled;        // a tree the writer writes without libxml2 (another
                         // encoding than UTF-8 is still libxslt's to write)
};

// v mixes characters that need escaping, both kinds of quote and UTF-8 sequences of two and three
// bytes. u is a link with a leading and an inner space, an ampersand and a non-ASCII letter, to
// show what a URI attribute escapes.
const char kInput[] =
    "<in><v>a &lt;b&gt; &amp; \"q\" 'a' \xc3\xa9\xe2\x82\xac</v><u> /x y?a=1&amp;b=\xc3\xa9#f</u></in>";

// In attributes, single braces are evaluated and doubled ones stand for themselves: {in/v} becomes
// the text of v, while {{macro}} reaches the tree as {macro}. The writer must decline elements or
// attributes in a namespace and the xml and text methods, yet a namespace declaration alone does
// not stop it.
const Case kCases[] = {
    {"blocks_and_inlines", "<xsl:output method='html'/>",
     "<html><head><title>T</title></head><body><div><p>one</p><p>two <b>bold</b> <i>it</i></p>"
     "<ul><li>a</li><li><span>b</span></li></ul><table><tr><td>1</td><td><a href='/x'>x</a></td></tr></table>"
     "</div><form action='/f'><input type='text' name='n' value='{in/v}'/><br/><hr/></form></body></html>",
     true},
    {"no_indent", "<xsl:output method='html' indent='no'/>",
     "<html><body><div><p>one</p><div><span>s</span></div></div></body></html>", true},
    {"text_escaping", "<xsl:output method='html'/>",
     "<div><xsl:value-of select='in/v'/><xsl:text>&#9;tab&#10;line&#13;cr</xsl:text></div>", true},
    {"attribute_quotes", "<xsl:output method='html'/>",
     "<div title='{in/v}' data-a=\"x'y\" data-b='x\"y' data-c='' data-d='&amp;{{macro}}' data-e='&lt;!-- ssi --&gt;'"
     " data-f='&lt;!-- open' data-g='&amp;{{open'/>",
     true},
    {"uri_attributes", "<xsl:output method='html'/>",
     "<p><a href='{in/u}' name='{in/u}'>a</a><img src='{in/u}'/><form action='  '/>"
     "<link href='a&lt;b&gt;%20\"q\"'/><div href='{in/u}'/><A HREF='{in/u}'/></p>",
     true},
    {"boolean_and_case", "<xsl:output method='html'/>",
     "<form><input type='checkbox' checked='checked' DISABLED='x'/><select multiple='multiple'>"
     "<option selected='selected'>o</option></select><BR/><Input/><P/><TD/></form>",
     true},
    {"empty_elements", "<xsl:output method='html'/>",
     "<html><body><p/><div/><td/><li/><span/><script src='/s.js'/><textarea/><br><b>child</b></br></body></html>",
     true},
    {"empty_html_and_body", "<xsl:output method='html'/>", "<html><body/></html>", true},
    {"raw_text", "<xsl:output method='html'/>",
     "<div><script>if (a &lt; b &amp;&amp; c &gt; d) {}</script><style>a &gt; b {}</style>"
     "<SCRIPT>x &lt; y</SCRIPT><xsl:value-of select=\"'&lt;raw&gt;'\" disable-output-escaping='yes'/></div>",
     true},
    {"comments_and_pis", "<xsl:output method='html'/>",
     "<div><xsl:comment> note </xsl:comment><xsl:processing-instruction name='php'>echo 1;"
     "</xsl:processing-instruction><xsl:processing-instruction name='empty'/></div>",
     true},
    {"doctype_public", "<xsl:output method='html' doctype-public='-//W3C//DTD HTML 4.01//EN' "
                       "doctype-system='http://www.w3.org/TR/html4/strict.dtd'/>",
     "<html><body>x</body></html>", true},
    {"doctype_system", "<xsl:output method='html' doctype-system='about:legacy-compat'/>",
     "<html><body>x</body></html>", true},
    {"top_level_text_and_siblings", "<xsl:output method='html'/>",
     "text<div>a</div><div>b</div>tail<p>p</p><pre><div>x</div><div>y</div></pre>", true},
    {"unknown_elements", "<xsl:output method='html'/>",
     "<panel><item>a</item><item>b</item></panel><x-tag a='1'/>", true},
    {"meta_encoding", "<xsl:output method='html' encoding='utf-8'/>",
     "<html><head><meta http-equiv='Content-Type' content='text/html; charset=ISO-8859-1'/></head>"
     "<body>x</body></html>",
     true},
    {"namespace_declarations", "<xsl:output method='html'/>",
     "<html xmlns:kp='urn:kp' xmlns:q='urn:a&amp;\"b\"'><body><div xmlns='' xmlns:x='urn:x'>x</div></body></html>",
     true},
    {"namespaced_element", "<xsl:output method='html'/>",
     "<div><svg xmlns='http://www.w3.org/2000/svg'><g/></svg></div>", false},
    {"namespaced_attribute", "<xsl:output method='html'/>",
     "<div xml:lang='en'>x</div>", false},
    {"other_encoding", "<xsl:output method='html' encoding='ISO-8859-1'/>",
     "<div><xsl:value-of select='in/v'/></div>", true},
    {"xml_method", "<xsl:output method='xml'/>", "<div><xsl:value-of select='in/v'/></div>", false},
    {"text_method", "<xsl:output method='text'/>", "<xsl:value-of select='in/v'/>", false},
};

// The single template matches the document root, so body produces the whole result.
std::string stylesheet(const Case& c) {
    return std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>") +
           c.output + "<xsl:template match='/'>" + c.body + "</xsl:template></xsl:stylesheet>";
}

// Builds a new result tree on each call, or an empty owner when parsing or transforming fails. The
// input document is released on return.
XmlDocOwner transform(xsltStylesheetPtr style) {
    // The size less one leaves out the literal's closing NUL, which is not part of the XML.
    XmlDocOwner input(xmlReadMemory(kInput, sizeof kInput - 1, "in.xml", nullptr, 0));
    if (!input) return XmlDocOwner();
    return XmlDocOwner(xsltApplyStylesheet(style, input.get(), nullptr));
}

// Both failures come back as marker strings, so that a failed save cannot pass for an empty
// result.
std::string libxsltText(xsltStylesheetPtr style) {
    XmlDocOwner result = transform(style);
    if (!result) return "<no result>";
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), style) != 0) return "<failed>";
    // Owned before the copy, so the text is freed even if building the string throws. A result
    // without nodes leaves text null and counts as empty.
    XmlStringOwner owned(text);
    return text ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
}

// Each case is transformed three times because saving an HTML result can change its meta encoding
// in the tree: once for libxslt, once for xslSaveResult and once to ask the writer directly. A
// failed ASSERT also ends the test for the cases after it.
TEST(HtmlResultTest, ResultsAreWrittenAsLibxsltWritesThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qxcp_test::Stylesheet style(stylesheet(c));
        ASSERT_NE(style.style, nullptr);
        const std::string expected = libxsltText(style.style);

        XmlDocOwner result = transform(style.style);
        ASSERT_TRUE(result);
        std::string written;
        ASSERT_TRUE(xslSaveResult(result.get(), style.style, written));
        EXPECT_EQ(written, expected);

        // Whether the writer kept the tree to itself: a fresh result,
        // its meta encoding set as the page writer sets it.
        XmlDocOwner fresh = transform(style.style);
        ASSERT_TRUE(fresh);
        // Only the html method gives a document of this type; the xml and text cases skip the
        // step.
        if (fresh->type == XML_HTML_DOCUMENT_NODE) htmlSetMetaEncoding(fresh.get(), BAD_CAST "UTF-8");
        std::string direct;
        // Only the answer is checked, not the text, so formatting may be on even for no_indent. No
        // encoding is passed, which is why other_encoding expects true.
        EXPECT_EQ(xslWriteHtmlDocument(fresh.get(), true, direct), c.handled);
    }
}

// Trees no stylesheet makes: what an HTML parse leaves (entity references
// and CDATA are handed back), compared with libxml2's writer directly.
TEST(HtmlResultTest, ParsedDocumentsAreWrittenAsLibxml2WritesThem) {
    // These make the parser supply end tags or keep unusual nodes: unclosed p, td, dt and option
    // elements, a bare less-than sign in a script, an attribute without a value, a comment and a
    // processing instruction.
    const char* const documents[] = {
        "<!DOCTYPE html><html><body><p>a<p>b<table><tr><td>1<td>2</table></body></html>",
        "<html><head><script>a<b</script></head><body onload='x()'>&nbsp;&copy; \xc3\xa9</body></html>",
        "<div><br><br></div><dl><dt>t<dd>d</dl><select><option selected>o</select>",
        "<p>text<!-- c --><?pi x?></p>",
        "<p title=\"a\x01b\">c\x02d\x1f</p>",
    };
    for (const char* html : documents) {
        SCOPED_TRACE(html);
        for (int format = 0; format <= 1; ++format) {
            // Parsed again for each format, so that one pass cannot affect the next. The error and
            // warning options silence complaints about markup that is malformed on purpose.
            XmlDocOwner doc(htmlReadMemory(html, static_cast<int>(std::strlen(html)), "in.html", "UTF-8",
                                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
            ASSERT_TRUE(doc);
            std::string written;
            // A tree the writer hands back gives no text to compare, so this pass ends without
            // failing.
            if (!xslWriteHtmlDocument(doc.get(), format != 0, written)) continue;
            xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
            ASSERT_NE(buf, nullptr);
            htmlDocContentDumpFormatOutput(buf, doc.get(), nullptr, format);
            // Copied before the close below, which frees the memory the content pointer leads
            // into.
            const std::string expected(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)),
                                       xmlOutputBufferGetSize(buf));
            xmlOutputBufferClose(buf);
            EXPECT_EQ(written, expected) << "format " << format;
        }
    }
}

}  // namespace
