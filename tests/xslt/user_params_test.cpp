#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "user_params.h"
#include "xslt_run.h"

namespace {

// Applies a text stylesheet selecting `select` with parameters p, q and n
// declared, binding `params` either through xslBindParams or as libxslt's
// evaluated array alone.
std::string apply(const std::string& select, const QXCPXSLTInputValues& params, bool bind) {
    qxcp_test::Stylesheet sheet(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='text'/><xsl:param name='p'/><xsl:param name='q'/><xsl:param name='n'/>"
        "<xsl:template match='/'><xsl:value-of select=\"" + select + "\"/></xsl:template></xsl:stylesheet>");
    if (!sheet.style) return "<no stylesheet>";
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> in(xmlReadMemory("<a/>", 4, "in.xml", nullptr, 0), xmlFreeDoc);
    qxcp_test::GenericErrors errors;
    xsltTransformContextPtr ctxt = xsltNewTransformContext(sheet.style, in.get());
    std::vector<const char*> array;
    if (bind) {
        xslBindParams(ctxt, params, array);
    } else {
        for (const std::string& s : params) array.push_back(s.c_str());
        array.push_back(nullptr);
    }
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> out(
        xsltApplyStylesheetUser(sheet.style, in.get(), array.data(), nullptr, nullptr, ctxt), xmlFreeDoc);
    xsltFreeTransformContext(ctxt);
    if (!out) return "<failed>";
    xmlChar* text = nullptr;
    int len = 0;
    xsltSaveResultToString(&text, &len, out.get(), sheet.style);
    std::string result(text ? reinterpret_cast<char*>(text) : "", len);
    xmlFree(text);
    return result;
}

TEST(UserParams, LiteralsBoundDirectlyReadAsTheirTextAndOthersAreEvaluated) {
    const char* values[] = {"plain", "it's", "say \"hi\"", "both ' and \"", "'", "\"", "''\"\"'", "", "a'b'c\"d",
                            "$q", "concat('x')", "1 + 1"};
    for (const char* v : values) {
        QXCPXSLTInputValues params;
        set_xslt_string_param("p", v, params);
        set_xslt_string_param("q", "other", params);
        EXPECT_EQ(apply("$p", params, true), v) << "expression " << params[1];
    }
    QXCPXSLTInputValues params;
    set_xslt_param("p", "concat('a', 'b')", params);
    set_xslt_param_int("n", 0, params);
    set_xslt_string_param("q", "0", params);
    // A number stays a number (false as a boolean); the text "0" is true.
    EXPECT_EQ(apply("concat($p, '|', boolean($n), '|', boolean($q), '|', $n + 1)", params, true), "ab|false|true|1");
    std::vector<const char*> rest;
    xslBindParams(nullptr, params, rest);
    EXPECT_EQ(rest.size(), 7u) << "without a context every value is left to libxslt";
}

// libxslt refuses a second binding of a name and stops the transformation;
// binding literals first must not turn that into a page that runs.
TEST(UserParams, ARepeatedNameFailsAsLibxsltAloneWould) {
    QXCPXSLTInputValues params;
    set_xslt_param("p", "concat('first', '')", params);
    set_xslt_string_param("p", "second", params);
    set_xslt_string_param("q", "third", params);
    EXPECT_EQ(apply("concat($p, $q)", params, true), apply("concat($p, $q)", params, false));
    EXPECT_EQ(apply("concat($p, $q)", params, true), "<failed>");
}

}  // namespace
