// kp:nextreq, kp:waitfor, kp:response and kp:asyncreq outside the web
// request operator and with the wrong number of arguments. (What they do in
// a page is shown by the operator's page tests.)
#include <sys/stat.h>

#include "webcp_test_support.h"
#include "xslt_operator.h"

namespace {

using namespace webcp_test;

// Evaluates request functions where they must fail and checks how the failure shows. One test
// sends a stylesheet with a single call straight to an XSLTOperator and reads the error reply; the
// other stores the call as a page's input stylesheet and expects a 500 response from a web
// request. Both build on this opening text and append the closing tags themselves, and both clear
// the shared log before a call, so a matching line belongs to that call.
const char kStylesheetHead[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
    "'><xsl:template match='/'>";

class AsyncRequestFunctionsTest : public WebCPTest {};

TEST_F(AsyncRequestFunctionsTest, TheXsltOperatorHasNoRequestToSet) {
    configure();
    boost::intrusive_ptr<XSLTOperator> xslt(new XSLTOperator());
    xslt->setID("xslt");
    xslt->initAccesser(accesser);
    for (const char* call : {"kp:nextreq('req/a.xsl')", "kp:waitfor('1')", "kp:response('screens/a.xsl')",
                             "kp:asyncreq()"}) {
        log.clear();
        // The call stands inside a double-quoted select attribute, so the arguments in the list
        // above use single quotes.
        const std::string source = std::string(kStylesheetHead) + "<r><xsl:value-of select=\"" + call +
                                   "\"/></r></xsl:template></xsl:stylesheet>";
        QXL::QXLBinary* m = new QXL::QXLBinary();
        m->create("packet");
        m->setTarget("xslt");
        m->setOrigin(kOrigin);
        m->setType(QXL::QXL_TYPE_WANT_REPLY);
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        it->newChild(std::string("data/xslt/process"));
        it->putValueBase64(source, std::string("stylesheet/source"));
        // The iterator goes before the message is handed over, so it cannot outlive what it points
        // into.
        it.reset();
        xslt->handleIncoming(m, accesser);
        // Stops here when no reply came, as back() on an empty list is undefined; the entry is
        // popped below, so an old reply cannot satisfy the next round.
        ASSERT_FALSE(accesser->replies.empty());
        Msg reply(accesser->replies.back());
        accesser->replies.pop_back();
        EXPECT_EQ("10000", agent_test::valueAt(reply.get(), "/data/xslt/error/code")) << call;
        EXPECT_NE(log.text().find("cannot get WebCP in operator->"), std::string::npos) << call << ": " << log.text();
    }
}

TEST_F(AsyncRequestFunctionsTest, AWrongArgumentCountFailsTheInputStylesheet) {
    ::mkdir((dir.path() + "/req").c_str(), 0755);
    ::mkdir((dir.path() + "/screens").c_str(), 0755);
    // Only http500.xsl starts with 'h' and is copied from the fixture of its own name;
    // screens/x.xsl receives the text of screens/local.xsl. The directories are made first because
    // opening an output file does not create them.
    for (const char* name : {"http500.xsl", "screens/x.xsl"})
        dir.write(name, qxcp_test::read_file(std::string(kFixtureDir) + "/" + (name[0] == 'h' ? name : "screens/local.xsl")));
    configure(kXslSection, dir.path());
    const struct {
        const char* call;
        const char* logged;
    } cases[] = {{"kp:nextreq()", "invalid number of args 0"},
                 {"kp:waitfor('a', 'b')", "invalid number of args 2"},
                 {"kp:response('a', 'b', 'c')", "invalid number of args 3"}};
    for (const auto& c : cases) {
        log.clear();
        // Rewritten in each round under the same name, so the request for /cp/x meets the current
        // call.
        dir.write("req/x.xsl", std::string(kStylesheetHead) + "<xsl:value-of select=\"" + c.call +
                                   "\"/><page/></xsl:template></xsl:stylesheet>");
        Packet p;
        p.xslRoot.clear();
        p.uri("/cp/x");
        p.cookies = {{"qxcpSession", ticket()}};
        std::vector<Response> rs = answer(p);
        ASSERT_EQ(1u, rs.size()) << c.call << "\n" << log.text();
        EXPECT_EQ(500, rs[0].code) << c.call;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.call << ": " << log.text();
    }
}

}  // namespace
