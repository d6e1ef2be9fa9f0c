#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <libxslt/xsltutils.h>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "shared_cache_fixture.h"
#include "xsl_documents.h"
#include "xslt_run.h"

namespace {

using qxcp_test::SharedCacheTest;

// A stylesheet in the panel's namespace: `top` at the top level (after any
// xsl:import), and a template for "/" unless `root` is empty.
std::string sheet(const std::string& top, const std::string& root = "") {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:kp='" QXCP_XSL_NAMESPACE "'>" +
           top + "<xsl:output method='text'/>" + (root.empty() ? "" : "<xsl:template match='/'>" + root + "</xsl:template>") + "</xsl:stylesheet>";
}

std::string include(const std::string& href) { return "<kp:include kp:href='" + href + "'/>"; }

// A stylesheet defining the named template `name` that writes `text`.
std::string named(const std::string& name, const std::string& text, const std::string& top = "") {
    return sheet(top + "<xsl:template name='" + name + "'>" + text + "</xsl:template>");
}

void set_mtime(const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}

// The file names of the stylesheets of an import list, in list order.
std::vector<std::string> import_names(xsltStylesheetPtr style) {
    std::vector<std::string> names;
    for (xsltStylesheetPtr s = style ? style->imports : nullptr; s; s = s->next) {
        std::string url = xslDocumentTraits::url(s);
        names.push_back(url.substr(url.rfind('/') + 1));
    }
    return names;
}

class XslDocumentsTest : public SharedCacheTest {
protected:
    void SetUp() override {
        SharedCacheTest::SetUp();
        xslRegisterExtensions();
        xsltSetGenericErrorFunc(nullptr, log_xslt_error);
        xmlSetGenericErrorFunc(nullptr, log_xml_error);
        xsl = dir.path() + "/xsl";
        ::mkdir(xsl.c_str(), 0700);
        std::string conf = dir.write("qxcpcon.conf", "<c><connection><local/></connection><paths><xsl>" + xsl +
                                                         "</xsl></paths></c>");
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(conf, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        old = time(nullptr) - 1000;
    }
    void TearDown() override {
        QXCPApplication::instance().setCacheLevel(0);
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
        SharedCacheTest::TearDown();
    }
    // Writes a stylesheet file with a modification time well in the past, so
    // that a rewrite reads as newer.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = xsl + "/" + name;
        qxcp_test::write_file(path, text);
        set_mtime(path, old);
        return path;
    }
    QXCPXSLDocumentCacheSP cache(int level) {
        QXCPApplication::instance().setCacheLevel(level);
        return QXCPApplication::createXSLDocumentCache(xsl);
    }
    std::string run(const QXCPXSLDocumentSP& handle) {
        if (!handle || !handle->get()) return "<no stylesheet>";
        qxcp_test::RunResult r = qxcp_test::run_stylesheet(handle->get(), "<in/>");
        return r.output + r.errors;
    }
    // Lines of the main log holding `text`.
    int log_count(const std::string& text) {
        std::string all = log->text();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::string xsl;
    time_t old = 0;
};

TEST_F(XslDocumentsTest, EveryLevelCompilesAndRunsAStylesheetWithItsIncludes) {
    write("a.xsl", named("a", "A"));
    write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>!"));
    for (int level : {0, 1, 2}) {
        QXCPXSLDocumentCacheSP c = cache(level);
        EXPECT_EQ(c->keepsDocuments(), level != 0);
        EXPECT_TRUE(c->exists("main.xsl"));
        EXPECT_EQ(run(c->get("main.xsl")), "A!") << "level " << level << "\n" << log->text();
    }
}

// Levels 0 and 1 compile each include into the stylesheet's own import
// tree, prepending: the last include comes first, all before xsl:import.
// Level 2 attaches the shared imports in include order, before xsl:import;
// an included file's own includes come last first under its record.
TEST_F(XslDocumentsTest, IncludedStylesheetsTakeTheirPlaceInTheImportList) {
    write("imp.xsl", named("imp", "I"));
    write("e.xsl", named("e", "E"));
    write("f.xsl", named("f", "F"));
    write("a.xsl", named("a", "A", include("e.xsl") + include("f.xsl")));
    write("b.xsl", named("b", "B"));
    write("main.xsl", sheet("<xsl:import href='imp.xsl'/>" + include("a.xsl") + include("b.xsl"),
                            "<xsl:call-template name='a'/><xsl:call-template name='b'/>"
                            "<xsl:call-template name='e'/><xsl:call-template name='f'/>"
                            "<xsl:call-template name='imp'/>"));
    struct {
        int level;
        std::vector<std::string> top, underA;
    } cases[] = {{0, {"b.xsl", "a.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}},
                 {1, {"b.xsl", "a.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}},
                 {2, {"a.xsl", "b.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}}};
    for (const auto& c : cases) {
        QXCPXSLDocumentCacheSP cc = cache(c.level);
        QXCPXSLDocumentSP h = cc->get("main.xsl");
        ASSERT_TRUE(h && h->get()) << log->text();
        // The flattened copy shares the compiled stylesheet's import list.
        xsltStylesheetPtr style = h->get();
        EXPECT_EQ(import_names(style), c.top) << "level " << c.level;
        xsltStylesheetPtr a = style->imports;
        while (a && xslDocumentTraits::url(a).find("/a.xsl") == std::string::npos) a = a->next;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(import_names(a), c.underA) << "level " << c.level;
        EXPECT_EQ(run(h), "ABEFI") << "level " << c.level;
    }
}

}  // namespace
