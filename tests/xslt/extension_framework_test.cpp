// Extension functions registered through declarers, run in real
// transformations: argument counts, the error stream's two levels, nested
// transformations each with their own context, named slots and the running
// operator.
#include <gtest/gtest.h>

#include <stdexcept>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_error_stream.h"
#include "protocol/xml_message.h"
#include "xslt/xslt_run.h"

using qxcp_test::RunResult;
using qxcp_test::run_stylesheet;
using qxcp_test::Stylesheet;
using qxcp_test::text_stylesheet;

namespace {

int g_lastXPathError = -1;

void push_string(xmlXPathParserContextPtr ctxt, const std::string& s) {
    valuePush(ctxt, xmlXPathNewString(BAD_CAST s.c_str()));
}

// test-join(a[, b]): the arguments joined last first, so the order of the
// pops shows.
void test_join(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    int rc = args.checkArgs(1, 2);
    g_lastXPathError = ctxt->error;
    if (rc != 0) return;
    std::string joined, one;
    while (args.popString(one) == 0) joined += one + "|";
    push_string(ctxt, joined);
}

void test_warn(xmlXPathParserContextPtr ctxt, int) {
    xslLevelWarning << "careful " << 7 << xslFlush;
    push_string(ctxt, "after");
}

void test_fail(xmlXPathParserContextPtr ctxt, int) {
    xslLevelError << "broken " << 50 << "%s" << xslFlush;
    push_string(ctxt, "");
}

// Entries that throw: libxslt calls them from C, so the exceptions must end
// at the registration's guard. test-throw pushes a value and has written to
// the error stream before it throws.
void test_throw(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 1) != 0) return;
    std::string kind;
    args.popString(kind);
    xslErrorStream() << "half a report";
    push_string(ctxt, "pushed before the throw");
    if (kind == "std") throw std::runtime_error("the agent answer was cut");
    throw 42;
}
xsltElemPreCompPtr throw_precomp(xsltStylesheetPtr, xmlNodePtr, xsltTransformFunction) { return nullptr; }
void throw_transform(xsltTransformContextPtr, xmlNodePtr, xmlNodePtr, xsltElemPreCompPtr) {
    throw std::length_error("too long");
}

// An element that reports at warning level from outside any function call:
// no prefix, and its percent sign must come out literally.
xsltElemPreCompPtr note_precomp(xsltStylesheetPtr, xmlNodePtr, xsltTransformFunction) { return nullptr; }
void note_transform(xsltTransformContextPtr, xmlNodePtr, xmlNodePtr, xsltElemPreCompPtr) {
    xslLevelWarning << "100% done %s %n" << xslFlush;
}

// Nesting: the outer function leaves marks in its context, runs another
// transformation whose function checks that it sees only its own, and then
// checks that its own marks are current again.
xsltStylesheetPtr g_innerStyle = nullptr;
QXCPXsltUserData g_outerUser{nullptr, nullptr};
QXCPXsltUserData g_innerUser{nullptr, nullptr};
std::string g_innerReport;

void test_probe(xmlXPathParserContextPtr ctxt, int) {
    std::string report;
    if (xslUserData() != &g_innerUser) report += "inner user data wrong;";
    if (!xslNamedData("who").empty()) report += "inner sees outer slot;";
    if (!static_cast<std::ostringstream&>(xslErrorStream()).str().empty()) report += "inner sees outer stream;";
    xslNamedData("who") = std::string("inner");
    g_innerReport = report.empty() ? "inner ok" : report;
    push_string(ctxt, "probe");
}

void test_nested(xmlXPathParserContextPtr ctxt, int) {
    std::string report;
    xsltTransformContextPtr outer = xslTransformContext.get();
    xslNamedData("who") = std::string("outer");
    xslErrorStream() << "pending";
    RunResult inner = run_stylesheet(g_innerStyle, "<r/>", &g_innerUser);
    if (inner.output != "probe") report += "inner result '" + inner.output + "';";
    if (xslTransformContext.get() != outer) report += "outer context lost;";
    if (xslUserData() != &g_outerUser) report += "outer user data lost;";
    boost::any& who = xslNamedData("who");
    if (who.empty() || boost::any_cast<std::string>(who) != "outer") report += "outer slot lost;";
    auto& stream = static_cast<std::ostringstream&>(xslErrorStream());
    if (stream.str() != "pending") report += "outer stream lost;";
    stream.str(std::string());
    push_string(ctxt, report.empty() ? "outer ok" : report);
}

void test_operator(xmlXPathParserContextPtr ctxt, int) {
    push_string(ctxt, xslTransformationManager.get() ? "operator" : "none");
}

void test_config(xmlXPathParserContextPtr ctxt, int) {
    boost::any& slot = xslNamedData("ConfigXMLDocument");
    if (slot.empty()) return push_string(ctxt, "");
    xmlDocPtr doc = boost::any_cast<xmlDocPtr>(slot);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    push_string(ctxt, root ? reinterpret_cast<const char*>(root->name) : "?");
}

// Three functions that name themselves, for many entries at once.
void test_a(xmlXPathParserContextPtr ctxt, int) { push_string(ctxt, "a"); }
void test_b(xmlXPathParserContextPtr ctxt, int) { push_string(ctxt, "b"); }
void test_c(xmlXPathParserContextPtr ctxt, int) { push_string(ctxt, "c"); }

_xsltExtEntry joinEntry("test-join", test_join);
_xsltExtEntry warnEntry("test-warn", test_warn);
_xsltExtEntry failEntry("test-fail", test_fail);
_xsltExtEntry throwEntry("test-throw", test_throw);
_xsltExtEntry throwElementEntry("test-throw-element", throw_precomp, throw_transform);
_xsltExtEntry vtEntry("test-join", QXCP_XSL_NAMESPACE_VT, test_join);
_xsltExtEntry noteEntry("test-note", note_precomp, note_transform);
_xsltExtEntry probeEntry("test-probe", test_probe);
_xsltExtEntry nestedEntry("test-nested", test_nested);
_xsltExtEntry operatorEntry("test-operator", test_operator);
_xsltExtEntry configEntry("test-config", test_config);

// Stands for the running operator: only its address is handed around.
int g_operatorToken;
TransformationManager* fake_operator() { return reinterpret_cast<TransformationManager*>(&g_operatorToken); }

const QXL::QXLMessage* g_config = nullptr;
const QXL::QXLMessage* configuration_of(TransformationManager* op) { return op == fake_operator() ? g_config : nullptr; }

class ExtensionFramework : public ::testing::Test {
protected:
    void SetUp() override {
        xslRegisterExtensions();
        g_lastXPathError = -1;
    }
    RunResult run(const std::string& body, QXCPXsltUserData* user = nullptr) {
        Stylesheet s(text_stylesheet(body));
        EXPECT_NE(s.style, nullptr);
        if (!s.style) return RunResult();
        return run_stylesheet(s.style, "<r/>", user);
    }
};

TEST_F(ExtensionFramework, DeclaredFunctionReadsItsArgumentsLastFirst) {
    RunResult r = run("<xsl:value-of select=\"kp:test-join('a', 'b')\"/>");
    EXPECT_TRUE(r.hasResult);
    EXPECT_EQ(r.output, "b|a|");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(g_lastXPathError, XPATH_EXPRESSION_OK);

    // The same function declared in a sub-namespace.
    r = run("<xsl:value-of xmlns:vt='" QXCP_XSL_NAMESPACE_VT "' select=\"vt:test-join('x')\"/>");
    EXPECT_EQ(r.output, "x|");
}

TEST_F(ExtensionFramework, WrongArgumentCountFailsTheTransformation) {
    struct Case {
        const char* call;
        const char* text;
    } cases[] = {
        {"kp:test-join('a', 'b', 'c')", "kp:test-join() : invalid number of args 3"},
        {"kp:test-join()", "kp:test-join() : invalid number of args 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        RunResult r = run(std::string("<xsl:value-of select=\"") + c.call + "\"/>");
        EXPECT_FALSE(r.hasResult);
        // Error, or stopped by the failed XPath evaluation: either way no result.
        EXPECT_NE(r.state, XSLT_STATE_OK);
        EXPECT_NE(r.errors.find(c.text), std::string::npos) << r.errors;
        EXPECT_EQ(g_lastXPathError, XPATH_INVALID_ARITY);
    }
    // The prefix is the one the calling stylesheet chose.
    Stylesheet s(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:panel='" QXCP_XSL_NAMESPACE "'><xsl:template match='/'>"
        "<xsl:value-of select=\"panel:test-join('a','b','c')\"/></xsl:template></xsl:stylesheet>");
    RunResult r = run_stylesheet(s.style, "<r/>");
    EXPECT_NE(r.errors.find("panel:test-join() : invalid number of args 3"), std::string::npos) << r.errors;
}

TEST_F(ExtensionFramework, WarningKeepsTheResultAndErrorDiscardsIt) {
    RunResult warned = run("<xsl:value-of select='kp:test-warn()'/>");
    EXPECT_TRUE(warned.hasResult);
    EXPECT_EQ(warned.state, XSLT_STATE_OK);
    EXPECT_EQ(warned.output, "after");
    EXPECT_NE(warned.errors.find("kp:test-warn() : careful 7"), std::string::npos) << warned.errors;

    RunResult failed = run("<xsl:value-of select='kp:test-fail()'/>");
    EXPECT_FALSE(failed.hasResult);
    EXPECT_EQ(failed.state, XSLT_STATE_ERROR);
    // The text is an argument, never a format: "%s" stays as written.
    EXPECT_NE(failed.errors.find("kp:test-fail() : broken 50%s"), std::string::npos) << failed.errors;
}

TEST_F(ExtensionFramework, AnExceptionEndsTheTransformationWithAnErrorNamingTheEntry) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"<xsl:value-of select='kp:test-throw(\"std\")'/>",
         "kp:test-throw() : half a reportunexpected failure: the agent answer was cut"},
        {"<xsl:value-of select='concat(\"a\", kp:test-throw(\"int\"), \"b\")'/>",
         "kp:test-throw() : half a reportunexpected failure: unknown exception"},
        {"<xsl:if test='kp:test-throw(\"std\")'>x</xsl:if>", "kp:test-throw()"},
    };
    for (const auto& c : cases) {
        RunResult r = run(c.body);
        EXPECT_FALSE(r.hasResult) << c.body;
        EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.body << "\n" << r.errors;
    }
    Stylesheet element(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:kp='" QXCP_XSL_NAMESPACE "' extension-element-prefixes='kp'><xsl:output method='text'/>"
        "<xsl:template match='/'><kp:test-throw-element/><xsl:text>done</xsl:text></xsl:template></xsl:stylesheet>");
    RunResult r = run_stylesheet(element.style, "<r/>");
    EXPECT_FALSE(r.hasResult);
    EXPECT_NE(r.errors.find("kp:test-throw-element : unexpected failure: too long"), std::string::npos) << r.errors;
    // The process and the framework carry on: the next transformation runs.
    RunResult after = run("<xsl:value-of select='kp:test-join(\"x\")'/>");
    EXPECT_EQ(after.output, "x|");
    EXPECT_TRUE(after.errors.empty()) << after.errors;
}

TEST_F(ExtensionFramework, ReportOutsideAFunctionHasNoPrefixAndKeepsPercentSigns) {
    Stylesheet s(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:kp='" QXCP_XSL_NAMESPACE "' extension-element-prefixes='kp'><xsl:output method='text'/>"
        "<xsl:template match='/'><kp:test-note/><xsl:text>done</xsl:text></xsl:template></xsl:stylesheet>");
    RunResult r = run_stylesheet(s.style, "<r/>");
    EXPECT_TRUE(r.hasResult);
    EXPECT_EQ(r.output, "done");
    EXPECT_NE(r.errors.find("100% done %s %n"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("kp:"), std::string::npos) << r.errors;
}

TEST_F(ExtensionFramework, NestedTransformationsEachSeeTheirOwnContext) {
    Stylesheet inner(text_stylesheet("<xsl:value-of select='kp:test-probe()'/>"));
    g_innerStyle = inner.style;
    g_innerReport.clear();
    RunResult r = run("<xsl:value-of select='kp:test-nested()'/>", &g_outerUser);
    EXPECT_EQ(r.output, "outer ok");
    EXPECT_EQ(g_innerReport, "inner ok");
    // After both ended nothing is current on this thread.
    EXPECT_EQ(QXCPXSLTransformationContextImpl::current(), nullptr);
    EXPECT_EQ(xslUserData(), nullptr);
}

TEST_F(ExtensionFramework, ModuleDeclaredAsExtensionPrefixIsInitialisedOnce) {
    // libxslt initialises the module itself for a stylesheet that names the
    // namespace among its extension prefixes; the context must still be the
    // one of this transformation and end with it.
    Stylesheet inner(text_stylesheet("<xsl:value-of select='kp:test-probe()'/>"));
    g_innerStyle = inner.style;
    Stylesheet s(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:kp='" QXCP_XSL_NAMESPACE "' extension-element-prefixes='kp'><xsl:output method='text'/>"
        "<xsl:template match='/'><xsl:value-of select='kp:test-nested()'/></xsl:template></xsl:stylesheet>");
    RunResult r = run_stylesheet(s.style, "<r/>", &g_outerUser);
    EXPECT_EQ(r.output, "outer ok");
    EXPECT_EQ(QXCPXSLTransformationContextImpl::current(), nullptr);
}

TEST_F(ExtensionFramework, RunningOperatorAndItsConfiguration) {
    // No operator in the user data: an error, and the transformation fails.
    QXCPXsltUserData none{nullptr, nullptr};
    RunResult r = run("<xsl:value-of select='kp:test-operator()'/>", &none);
    EXPECT_FALSE(r.hasResult);
    EXPECT_NE(r.errors.find("kp:test-operator() : cannot get TransformationManager in operator->"),
              std::string::npos)
        << r.errors;

    QXCPXsltUserData user{fake_operator(), nullptr};
    // The access the transformation manager installed is put back at the
    // end: the program's other tests run real operators.
    const xslOperatorConfigurationFn installed = xslSetOperatorConfigurationAccess(configuration_of);
    g_config = nullptr;
    r = run("<xsl:value-of select='kp:test-config()'/>", &user);
    EXPECT_FALSE(r.hasResult);
    EXPECT_NE(r.errors.find("kp:test-config() : cannot get config of the operator"), std::string::npos) << r.errors;

    QXAXML* config = new QXAXML();
    const char text[] = "<qxcpcon><paths/></qxcpcon>";
    ASSERT_EQ(config->parse(text, sizeof text, 0), 0);
    g_config = config;
    r = run("<xsl:value-of select='kp:test-config()'/>|<xsl:value-of select='kp:test-config()'/>", &user);
    EXPECT_EQ(r.output, "qxcpcon|qxcpcon");
    EXPECT_EQ(r.errors, "");
    g_config = nullptr;
    config->destroy();
    xslSetOperatorConfigurationAccess(installed);
}

// Each function is given its own guard while there are guards to bind, and
// is looked up by name past them: far more entries than there are bound
// guards each run their own function, whichever way they are reached.
TEST_F(ExtensionFramework, EveryEntryRunsItsOwnFunctionHoweverManyThereAre) {
    const xmlXPathFunction functions[] = {test_a, test_b, test_c};
    std::string calls, expected;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "test-many-" + std::to_string(i);
        _xsltExtEntry entry(name.c_str(), functions[i % 3]);
        calls += "<xsl:value-of select='kp:" + name + "()'/>";
        expected += "abc"[i % 3];
    }
    RunResult r = run(calls);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, expected);
}

TEST_F(ExtensionFramework, NoCurrentTransformationReportsNothing) {
    ASSERT_EQ(QXCPXSLTransformationContextImpl::current(), nullptr);
    EXPECT_EQ(xslCheckArgs("f", nullptr, 3, 1, 2), -1);
    xslRaiseError(nullptr, "ignored", XPATH_INVALID_TYPE);
    EXPECT_EQ(xslTransformationManager.get(), nullptr);
    EXPECT_TRUE(xslNamedData("ConfigXMLDocument").empty());
}

}  // namespace
