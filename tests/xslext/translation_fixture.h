// Runs the translation functions and elements in real transformations with
// the repository's catalogues (i18n/*.po, compiled into the test's own
// catalogue directory) and the test locales (support/test_locales.h).
#pragma once

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "agent_family_fixture.h"
#include "support/test_locales.h"

namespace qxcp_test {

class TranslationTest : public AgentFamilyTest {
protected:
    void SetUp() override {
        AgentFamilyTest::SetUp();
        locales.reset(new TestLocales());
        ASSERT_TRUE(locales->ok) << locales->why;
        catalogues = dir.path() + "/locale";
        ASSERT_TRUE(compileCatalogues(catalogues));
        useCatalogues(catalogues);
    }
    void TearDown() override {
        locales.reset();
        AgentFamilyTest::TearDown();
    }

    // The body in a stylesheet that knows the panel's extension elements.
    Result run(const std::string& body) { return AgentFamilyTest::run(body, "extension-element-prefixes='kp'"); }

    // The configuration's catalogue directory from now on.
    void useCatalogues(const std::string& directory) {
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl><locale>" + directory + "</locale></paths></qxcpcon>";
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(dir.write("qxcpcon.conf", text), parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
    }

    // The result's root element <r> written out as XML (its content only),
    // as a page's answer would be: text output without escaping shows here
    // as it is.
    Result markup(const std::string& body) {
        const std::string name = "m" + std::to_string(++m_sheets) + ".xsl";
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                  "xmlns:exsl='http://exslt.org/common' xmlns:kp='" QXCP_XSL_NAMESPACE
                  "' extension-element-prefixes='kp'><xsl:template match='/'><r>" +
                      body + "</r></xsl:template></xsl:stylesheet>");
        m_errors.text.clear();
        log.clear();
        Result r;
        QXCPXSLDocumentSP style = op->getStylesheet(name, dir.path() + "/xsl");
        if (style) {
            QXL::auto_destroy<QXAXML> input(new QXAXML());
            input->create("in");
            QXL::auto_destroy<QXAXML> output(op->applyStylesheet(style, input.get()));
            if (output.get() && output->m_doc) {
                r.ok = true;
                for (xmlNodePtr child = xmlDocGetRootElement(output->m_doc)->children; child; child = child->next) {
                    xmlBufferPtr buffer = xmlBufferCreate();
                    xmlNodeDump(buffer, output->m_doc, child, 0, 0);
                    r.text += reinterpret_cast<const char*>(xmlBufferContent(buffer));
                    xmlBufferFree(buffer);
                }
            }
        }
        r.errors = m_errors.text + log.text();
        return r;
    }

    // Whether the stylesheet with that body is refused when it is compiled.
    bool refused(const std::string& body, std::string& errors) {
        const std::string name = "c" + std::to_string(++m_sheets) + ".xsl";
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
                  "' xmlns:u='urn:unknown' extension-element-prefixes='kp'>\n<xsl:template match='/'>\n<r>" +
                      body + "</r></xsl:template></xsl:stylesheet>");
        m_errors.text.clear();
        log.clear();
        QXCPXSLDocumentSP style = op->getStylesheet(name, dir.path() + "/xsl");
        errors = m_errors.text + log.text();
        return !style;
    }

    std::string catalogues;
    std::unique_ptr<TestLocales> locales;
};

}  // namespace qxcp_test
