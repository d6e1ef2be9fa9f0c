/*
 * Checks the parameter setters at two levels: the strings they append to a flat name/value list,
 * and what libxslt yields when that list drives a real transformation. The tests build a list,
 * then pass it to a helper that returns the text output for comparison.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <memory>
#include <string>
#include <vector>

#include "xslt_params.h"

namespace {

// Runs a stylesheet that copies parameter "p" into its text output.
std::string apply_param(const QXCPXSLTInputValues& params) {
    static const char kXsl[] =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='text'/><xsl:param name='p'/>"
        "<xsl:template match='/'><xsl:value-of select='$p'/></xsl:template></xsl:stylesheet>";
    xmlDocPtr xslDoc = xmlReadMemory(kXsl, sizeof kXsl - 1, "p.xsl", nullptr, XML_PARSE_NONET);
    // A successfully parsed stylesheet owns its source document, so xslDoc gets no free of its
    // own.
    std::unique_ptr<xsltStylesheet, void (*)(xsltStylesheetPtr)> sheet(xsltParseStylesheetDoc(xslDoc),
                                                                     xsltFreeStylesheet);
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> in(xmlReadMemory("<a/>", 4, "in.xml", nullptr, 0), xmlFreeDoc);
    std::vector<const char*> array;
    // Only pointers are stored, so params must stay unmodified until the transformation ends;
    // libxslt finds the end of the pairs by the null entry.
    for (const std::string& s : params) array.push_back(s.c_str());
    array.push_back(nullptr);
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> out(xsltApplyStylesheet(sheet.get(), in.get(), array.data()),
                                                     xmlFreeDoc);
    if (!out) return "<failed>";
    xmlChar* text = nullptr;
    int len = 0;
    xsltSaveResultToString(&text, &len, out.get(), sheet.get());
    // An empty result leaves text null and len 0, which gives an empty string here.
    std::string result(text ? reinterpret_cast<char*>(text) : "", len);
    xmlFree(text);
    return result;
}

TEST(XsltParams, StringValuesReachTheStylesheetUnchanged) {
    // XPath 1.0 literals have no escape character, so values holding both quote kinds cannot be
    // written as one literal.
    const char* values[] = {"plain", "it's", "say \"hi\"", "both ' and \"", "'", "\"", "''\"\"'", "", "a'b'c\"d"};
    for (const char* v : values) {
        QXCPXSLTInputValues params;
        set_xslt_string_param("p", v, params);
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0], "p");
        EXPECT_EQ(apply_param(params), v) << "expression " << params[1];
    }
}

TEST(XsltParams, IntAndExpressionForms) {
    QXCPXSLTInputValues params;
    set_xslt_param_int("p", -42, params);
    EXPECT_EQ(params[1], "-42");
    EXPECT_EQ(apply_param(params), "-42");

    // The setters append, so without clearing, params[1] would still be "-42".
    params.clear();
    set_xslt_param("p", "concat('a','b')", params);
    EXPECT_EQ(params[1], "concat('a','b')");
    EXPECT_EQ(apply_param(params), "ab");
}

// Each call adds a name then its expression, so the second pair starts at index 2; the string is
// quoted, the integer bare.
TEST(XsltParams, ParametersKeepCallOrder) {
    QXCPXSLTInputValues params;
    set_xslt_string_param("a", "1", params);
    set_xslt_param_int("b", 2, params);
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0], "a");
    EXPECT_EQ(params[1], "'1'");
    EXPECT_EQ(params[2], "b");
    EXPECT_EQ(params[3], "2");
}

}  // namespace
