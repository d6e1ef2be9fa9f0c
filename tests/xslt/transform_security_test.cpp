// Stylesheets run under security preferences: writing a file, creating a
// directory or writing to the network is refused, reading stays allowed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "xslt/xslt_run.h"

using qxcp_test::RunResult;
using qxcp_test::run_stylesheet;
using qxcp_test::Stylesheet;
using qxcp_test::TempDir;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string writing_stylesheet(const std::string& href) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'>"
           "<xsl:template match='/'><r><exsl:document href='" +
           href + "'><secret/></exsl:document></r></xsl:template></xsl:stylesheet>";
}

class TransformSecurity : public ::testing::Test {
protected:
    void SetUp() override { xslRegisterExtensions(); }
};

TEST_F(TransformSecurity, WritesAreRefused) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string href;
        std::string mustNotExist;
    } cases[] = {
        {"file in an existing directory", dir.file("out.xml"), dir.file("out.xml")},
        {"file in a new directory", dir.file("made/out.xml"), dir.file("made")},
        {"relative file", "relative-out.xml", "relative-out.xml"},
        {"network", "http://127.0.0.1:9/out.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stylesheet s(writing_stylesheet(c.href));
        ASSERT_NE(s.style, nullptr);
        RunResult r = run_stylesheet(s.style, "<in/>");
        EXPECT_FALSE(r.hasResult);
        EXPECT_NE(r.state, XSLT_STATE_OK);
        EXPECT_NE(r.errors.find("refused"), std::string::npos) << r.errors;
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(exists(c.mustNotExist));
        }
    }
}

TEST_F(TransformSecurity, ReadingDocumentsStaysAllowed) {
    TempDir dir;
    std::string data = dir.write("data.xml", "<d>payload</d>");
    Stylesheet s("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                 "<xsl:output method='text'/><xsl:template match='/'>"
                 "<xsl:value-of select=\"document('" + data + "')/d\"/></xsl:template></xsl:stylesheet>");
    RunResult r = run_stylesheet(s.style, "<in/>");
    EXPECT_EQ(r.output, "payload");
}

}  // namespace
