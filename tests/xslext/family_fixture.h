// Runs extension functions of a family in real transformations of the
// "xslt" operator, the way pages run them: each call is written into a
// stylesheet of its own over the input <in/>, and the result is the string
// value of the result's root element, with libxslt's reports and the main
// log as the errors.
//
//   class Base64Test : public qxcp_test::FamilyTest {};
//   TEST_F(Base64Test, Examples) {
//       expectValues({{"kp:b64-encode('a')", "YQ=="}, ...});
//       expectFailures({{"kp:b64-encode()", "kp:b64-encode() : invalid number of args 0"}});
//   }
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "support/stylesheet_run.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "protocol/xml_message.h"
#include "xslt_operator.h"

namespace qxcp_test {

class FamilyTest : public ::testing::Test {
protected:
    void SetUp() override {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        ::mkdir((dir.path() + "/xsl").c_str(), 0700);
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths></qxcpcon>";
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(dir.write("qxcpcon.conf", text), parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        ASSERT_EQ(conf->parse(text.data(), static_cast<int>(text.size()), 0), 0);
        op = new XSLTOperator();
        op->setID("xslt");
        op->setConfiguration(conf.get());
    }
    void TearDown() override { op.reset(); }

    typedef StylesheetResult Result;

    // `body` inside the result's root element <r> of a stylesheet over <in/>;
    // `namespaces` adds declarations to the stylesheet element, `topLevel`
    // elements beside the template.
    Result run(const std::string& body, const std::string& namespaces = std::string(),
               const std::string& topLevel = std::string()) {
        const std::string name = "t" + std::to_string(++m_sheets) + ".xsl";
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                  "xmlns:exsl='http://exslt.org/common' xmlns:kp='" QXCP_XSL_NAMESPACE "' " +
                      namespaces + ">" + topLevel + "<xsl:template match='/'><r>" + body +
                      "</r></xsl:template></xsl:stylesheet>");
        m_errors.text.clear();
        log.clear();
        Result r = applyToEmptyInput(*op, name, dir.path() + "/xsl");
        r.errors = m_errors.text + log.text();
        return r;
    }
    // The string value of an XPath expression.
    Result value(const std::string& expression) { return run("<xsl:value-of select=\"" + expression + "\"/>"); }

    struct ValueCase {
        std::string expression;
        std::string expected;
    };
    // Each expression gives its text, without an error.
    void expectValues(std::initializer_list<ValueCase> cases) {
        for (const ValueCase& c : cases) {
            Result r = value(c.expression);
            EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
            EXPECT_EQ(c.expected, r.text) << c.expression;
        }
    }

    struct FailureCase {
        std::string expression;
        std::string reported;  // a part of the errors
    };
    // Each expression ends its transformation without a result, reporting
    // the text.
    void expectFailures(std::initializer_list<FailureCase> cases) {
        for (const FailureCase& c : cases) {
            Result r = value(c.expression);
            EXPECT_FALSE(r.ok) << c.expression << " gave " << r.text;
            EXPECT_NE(r.errors.find(c.reported), std::string::npos) << c.expression << ": " << r.errors;
        }
    }

    TempDir dir;
    MainLogCapture log{dir};
    boost::intrusive_ptr<XSLTOperator> op;
    GenericErrors m_errors;
    int m_sheets = 0;
};

}  // namespace qxcp_test
