// kp:access-check and kp:get-builtin-roles in pages run by the "xslt"
// operator the way requests run them: a "process" command names the page
// and the web session to restore, and the stand-in agent, served in
// process over the demo data, answers the checks and the vocabulary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <libxml/parser.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "logger.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "sdk/agent_configuration.h"
#include "sdk/message_factory.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"
#include "xslt_operator.h"

namespace {

// Runs one-template pages through the xslt operator and compares both the produced text and the
// log lines of the two extension functions. The fixture prepares process-wide state (extensions,
// default protocol, node configuration, QXCP_ROOT, log level) and an operator whose accesser sorts
// messages by target: answers are kept for the test, other calls go to an agent in the same
// process. run() writes a page, sends the request and unpacks the answer into a Result; check()
// builds the page for an access check on top of it. The accesser used by the operator and the one
// run() looks into must be the same object.
const char kNode1[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
// The webmaster's session is opened for kCt101 alone, which makes this the container it has no
// rights on.
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kTester[] = "tester";

// The operator's accesser: its answers to the tester are kept, everything
// else goes to the agent, whose replies wait for receive().
class Accesser : public agent_test::ServiceAccesser {
public:
    explicit Accesser(qxagent::AgentService& service) : ServiceAccesser(service, "xslt") {}
    // Releases the answers no test has picked up; run() removes the ones it takes, so they are not
    // destroyed here again.
    ~Accesser() override {
        for (QXL::QXLMessage* m : replies) m->destroy();
    }
    void setID(const std::string&) override {}
    bool send(QXL::QXLMessage* message, int timeout) override {
        // The request names kTester as its origin, so the operator's answer comes back with that
        // target. Anything else is a call the operator makes while running the page.
        if (message->getTarget() != kTester) return ServiceAccesser::send(message, timeout);
        replies.push_back(message);
        return true;
    }
    QXL::QXLTransportSP getFreeTransport() override { return QXL::QXLTransportSP(); }

    std::vector<QXL::QXLMessage*> replies;
};

// A scope element as a page writes it: an id scope of the environment. The
// namespace of its type is declared on the element itself: libxslt copies
// to a result only the namespaces that names in it use.
std::string scopeOf(const std::string& eid, const std::string& type = "q:id_scope") {
    // The xsi prefix is not declared here but on the stylesheet element that run() writes, so the
    // fragment is well-formed only inside such a page.
    return "<scope xmlns:q='qxa' xsi:type='" + type + "'><eid>" + eid + "</eid><kind>0</kind></scope>";
}

// Every test gets its own temporary directory, agent and operator. What lives in process-wide
// objects instead is set by the constructor and has to be put back by the destructor, or it would
// leak into other tests of the same binary.
class AccessChecksTest : public ::testing::Test {
protected:
    AccessChecksTest()
        : agent(qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml")),
          accesser(new Accesser(*agent.service)),
          verbosity(mainLog.level(-1)) {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        setMasterNode(kNode1);
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        // mkdir() creates a single level, so parents stand before their children. The ipc
        // directory takes the vocabulary cache, and /xsl the pages written by run().
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc", "/xsl"}) mkdir((dir.path() + sub).c_str(), 0755);
        // The tests search the log for messages, so the level is fixed here and does not depend on
        // what was set before; the earlier one is kept in verbosity.
        mainLog.level(6);

        // The same text is parsed twice, as a QXCPConfiguration for the application and as an XML
        // tree for the operator, so both name the directory run() writes its pages to.
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths></qxcpcon>";
        QXCPConfiguration parsed;
        EXPECT_EQ(QXCPConfiguration::parse(dir.write("qxcpcon.conf", text), parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        EXPECT_EQ(conf->parse(text.data(), static_cast<int>(text.size()), 0), 0);
        op = new XSLTOperator();
        op->setID("xslt");
        op->initAccesser(accesser);
        op->setConfiguration(conf.get());

        admin = agent.login("admin", "demo-admin");
        // The domain element ties this session to one container, which the cases about the owner
        // rely on.
        webmaster = agent.login("webmaster", "demo-webmaster", "<domain>" + std::string(kCt101) + "</domain>");
    }
    ~AccessChecksTest() override {
        // The operator goes first, while the configuration and environment it was set up with are
        // still in place.
        op.reset();
        mainLog.level(verbosity);
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
        unsetenv("QXCP_ROOT");
    }

    // The agent configuration the panel holds: this node and its master
    // (neither when `master` is empty).
    void setMasterNode(const std::string& master) {
        // The node is given as its own master. For an empty argument data has no node element at
        // all, the state NoNodeKnownIsAnError needs.
        const std::string node = master.empty() ? "" : "<node><eid>" + master + "</eid><master>" + master +
                                                           "</master></node>";
        QXCPApplication::instance().setQXLConfiguration(
            QXL::QXLConfiguration(agent_test::parseXml("<packet><data>" + node + "</data></packet>")));
    }

    struct Result {
        // Says that the page produced output, not that a check was granted: a denied check has ok
        // true and text "false".
        bool ok = false;
        std::string text;    // the string value of the result's root
        std::string output;  // the result as text
        // Holds only what was logged during this run, since run() clears the capture first.
        std::string log;
    };

    // `body` inside the result's root <r> of a page over <in/>, run under
    // the session `ticket` ("": a request without session).
    Result run(const std::string& body, const std::string& ticket) {
        // The counter gives each run a page of its own, t1.xsl, t2.xsl and so on, and numbers the
        // packet ids alike (p1, p2), so no run can pick up the page of an earlier one.
        const std::string name = "t" + std::to_string(++sheets) + ".xsl";
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" +
                      std::string(QXCP_XSL_NAMESPACE) +
                      "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:q='qxa' "
                      "exclude-result-prefixes='kp'><xsl:template match='/'><r>" +
                      body + "</r></xsl:template></xsl:stylesheet>");
        // Drops lines from logins and earlier runs, so a message found afterwards must stem from
        // this page.
        log.clear();
        const std::string session =
            ticket.empty() ? "" : "<session><ip>10.0.0.9</ip><ticket>" + ticket + "</ticket></session>";
        QXL::QXLMessage* request = agent_test::parseXml(
            "<packet type='2' id='p" + std::to_string(sheets) + "'><origin>" + kTester +
            "</origin><target>xslt</target><data><xslt><process><stylesheet><path>" + name + "</path></stylesheet>" +
            session + "</process></xslt></data></packet>");
        // handleIncoming() is expected to have answered by the time it returns; exactly one more
        // reply counts as an answer.
        const size_t before = accesser->replies.size();
        op->handleIncoming(request, accesser);
        Result r;
        r.log = log.text();
        if (accesser->replies.size() != before + 1) {
            // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded and a Result with ok false and the log goes back.
            ADD_FAILURE() << "no answer to the page " << name;
            return r;
        }
        // The reply changes hands: Msg holds it from here, and it leaves the list so that the
        // accesser's destructor does not destroy it too.
        agent_test::Msg reply(accesser->replies.back());
        accesser->replies.pop_back();
        r.output = agent_test::base64At(reply.get(), "/data/xslt/output");
        // This marker stands for an answer without an output element, as when the transformation
        // was aborted. It leaves ok false and, for failure messages, output set to the marker.
        if (r.output == "<missing>") return r;
        r.ok = true;
        XmlDocOwner doc(
            xmlReadMemory(r.output.data(), static_cast<int>(r.output.size()), nullptr, nullptr, XML_PARSE_NONET));
        if (doc) {
            // The content is all text below the root joined together, in a buffer libxml2
            // allocates and the caller must free. Output that does not parse leaves text empty
            // although ok is true.
            xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc.get()));
            r.text = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
        }
        return r;
    }

    // kp:access-check with the scope element(s) in a variable ("" for no
    // scope argument).
    Result check(const std::string& operation, const std::string& scope, const std::string& ticket) {
        // The operation is pasted into the XPath expression as it stands, so "2.9" arrives as a
        // number literal. An empty scope calls the function with one argument rather than with an
        // empty second one.
        if (scope.empty()) return run("<xsl:value-of select='kp:access-check(" + operation + ")'/>", ticket);
        return run("<xsl:variable name='s'>" + scope + "</xsl:variable><xsl:value-of select='kp:access-check(" +
                       operation + ", $s)'/>",
                   ticket);
    }

    // The order of these members matters: the log capture is built on dir, and the accesser takes
    // the agent's service. Destruction runs the other way round, so the accesser is let go before
    // the agent ends.
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    agent_test::Agent agent;
    boost::intrusive_ptr<Accesser> accesser;
    int verbosity;
    boost::intrusive_ptr<XSLTOperator> op;
    std::string admin, webmaster;
    int sheets = 0;
};

TEST_F(AccessChecksTest, TheAgentJudgesTheSessionOfTheRequest) {
    // run() leaves the session out for an empty ticket, so a failed login would let the cases
    // expecting "false" pass for the wrong reason.
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(webmaster.empty());
    // Two cases together prove the truncation: the webmaster may do operation 2 on kCt101 but not
    // operation 3. 2.9 cut to 2 gives "true", whereas rounding to 3 would give "false".
    const struct {
        const char* what;
        std::string operation;
        std::string scope;
        std::string ticket;
        const char* expected;
    } cases[] = {
        {"administrator on another's container", "2", scopeOf(kCt102), admin, "true"},
        {"administrator anywhere", "3", "", admin, "true"},
        {"owner on its container", "2", scopeOf(kCt101), webmaster, "true"},
        {"owner on another container", "2", scopeOf(kCt102), webmaster, "false"},
        {"owner, operation its role lacks", "3", scopeOf(kCt101), webmaster, "false"},
        {"owner anywhere", "2", "", webmaster, "true"},
        {"number truncated toward zero", "2.9", scopeOf(kCt101), webmaster, "true"},
        {"no session", "2", scopeOf(kCt101), "", "false"},
        {"no session, anywhere", "1", "", "", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = check(c.operation, c.scope, c.ticket);
        // A refusal must still yield a page; an aborted one would leave text empty, not "false".
        EXPECT_TRUE(r.ok) << r.log;
        EXPECT_EQ(c.expected, r.text) << r.output << r.log;
    }
}

TEST_F(AccessChecksTest, FailuresAreFalseWithTheirLogLine) {
    // Two kinds of failure are told apart. A node-set without a usable scope makes the function
    // return false and the page goes on, while a wrong argument count or a scope that is a plain
    // string stops the transformation, so there is no output to look at.
    const struct {
        const char* what;
        std::string body;
        bool transformed;  // whether the page's result survives
        const char* logged;
    } cases[] = {
        {"no scope element", "<xsl:variable name='s'><place/></xsl:variable>"
                             "<xsl:value-of select='kp:access-check(2, $s)'/>",
         true, "kp:access-check: Failed to parse scope parameter"},
        {"a scope of no known kind", "<xsl:variable name='s'>" + scopeOf(kCt101, "q:user_scope") +
                                         "</xsl:variable><xsl:value-of select='kp:access-check(2, $s)'/>",
         true, "kp:access-check: Failed to parse scope parameter"},
        {"an untyped scope", "<xsl:variable name='s'><scope><eid>" + std::string(kCt101) +
                                 "</eid></scope></xsl:variable><xsl:value-of select='kp:access-check(2, $s)'/>",
         true, "kp:access-check: Failed to parse scope parameter"},
        {"a scope that is no node-set", "<xsl:value-of select=\"kp:access-check(2, 'ct101')\"/>", false,
         "kp:access-check: Failed to get scope parameter"},
        {"no arguments", "<xsl:value-of select='kp:access-check()'/>", false,
         "kp:access-check: Invalid number of arguments"},
        {"three arguments", "<xsl:value-of select='kp:access-check(1, 2, 3)'/>", false,
         "kp:access-check: Invalid number of arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The administrator's session rules out a refusal for lack of rights, so "false" can only
        // come from the bad argument.
        Result r = run(c.body, admin);
        EXPECT_EQ(c.transformed, r.ok) << r.output;
        if (r.ok) {
            EXPECT_EQ("false", r.text);
        }
        EXPECT_NE(std::string::npos, r.log.find(c.logged)) << r.log;
    }
    // A wrong count is logged a second time with the number itself, here 0.
    Result r = run("<xsl:value-of select='kp:access-check()'/>", admin);
    EXPECT_NE(std::string::npos, r.log.find("access-check() : invalid number of args 0")) << r.log;
}

TEST_F(AccessChecksTest, AFailedAgentCallIsFalse) {
    std::string error;
    // From here on the agent answers this one method with error 500. The administrator would
    // otherwise be granted operation 2, so the "false" below is due to the failed call. The rule
    // belongs to this test's agent and ends with it.
    ASSERT_EQ(0, agent.faults.add("error securitym/cluster_access_check 500 broken", &error)) << error;
    Result failed = check("2", scopeOf(kCt101), admin);
    EXPECT_TRUE(failed.ok) << failed.log;
    EXPECT_EQ("false", failed.text);
    EXPECT_NE(std::string::npos, failed.log.find("kp:access-check: Access check failed")) << failed.log;
}

TEST_F(AccessChecksTest, BuiltinRolesComeInTheVocabularysOrder) {
    // Two arguments here and none in the tests further down: neither count stops the page, unlike
    // kp:access-check, which fails without arguments.
    Result r = run("<xsl:copy-of select='kp:get-builtin-roles(1, 2)'/>", admin);
    ASSERT_TRUE(r.ok) << r.log;
    // The leading ">" closes the start tag of r, which keeps its namespace declarations out of the
    // comparison, and the closing </r> shows that no further role follows. The flags readonly and
    // wellknown appear only on roles that have them.
    EXPECT_NE(std::string::npos,
              r.output.find("><roles><role><name>administrator</name><readonly/><wellknown/></role>"
                            "<role><name>container-user</name><wellknown/></role>"
                            "<role><name>operator</name></role></roles></r>"))
        << r.output;
}

TEST_F(AccessChecksTest, RolesWithoutANameAreLeftOutAndMissingOnesAreAnError) {
    // A vocabulary of the node's own that the master node's does not have.
    const char* fixtures[] = {
        "<param category='builtin_roles' id='a'><readonly/></param>"
        "<param category='builtin_roles' id='b'><name>auditor</name><readonly/></param>",
        "<param category='settings' id='x'>y</param>",
    };
    // In the first vocabulary entry a has no name and is skipped, so only auditor remains. The
    // second has entries, but none in the builtin_roles category, and that is reported as an error
    // element instead of an empty list.
    const char* expected[] = {"<roles><role><name>auditor</name><readonly/></role></roles>",
                              "<error><code>1</code><message>Failed to read builtin_roles category from "
                              "vocabulary</message></error>"};
    // Keeps the demo accesser alive while the fixture's own pointer is turned to another one in
    // the loop.
    const boost::intrusive_ptr<Accesser> demoAccesser = accesser;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(fixtures[i]);
        // Lives for one round only. Its node carries kNode1, the master node set by the
        // constructor, so the lookup finds it.
        agent_test::Agent other(std::string("<agent><node eid='") + kNode1 +
                                "' name='n'><vocabulary name='V' version='1'>" + fixtures[i] +
                                "</vocabulary></node></agent>");
        boost::intrusive_ptr<Accesser> otherAccesser(new Accesser(*other.service));
        op->initAccesser(otherAccesser);
        // Each agent's vocabulary is read afresh.
        unlink((dir.path() + "/var/qxcp/ipc/qxcp.voc.cache").c_str());
        // run() hands this pointer to handleIncoming() and counts replies in it, so it has to
        // change together with the operator's accesser.
        accesser = otherAccesser;
        // No session is needed to read the roles, hence the empty ticket.
        Result r = run("<xsl:copy-of select='kp:get-builtin-roles()'/>", "");
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_NE(std::string::npos, r.output.find(expected[i])) << r.output;
        if (i == 1) {
            // The two spaces after the colon belong to the logged text.
            EXPECT_NE(std::string::npos,
                      r.log.find("kp:get-builtin-roles:  Failed to read builtin_roles category from vocabulary"))
                << r.log;
        }
        // The operator goes back to the demo agent before this one ends.
        op->initAccesser(demoAccesser);
        accesser = demoAccesser;
    }
}

TEST_F(AccessChecksTest, NoNodeKnownIsAnError) {
    // Replaces the node the constructor had set, so the function has no master node to ask for a
    // vocabulary.
    setMasterNode("");
    Result r = run("<xsl:copy-of select='kp:get-builtin-roles()'/>", "");
    // The error is part of the page's result, not an abort, so the output must exist and carry the
    // error element.
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NE(std::string::npos,
              r.output.find("<error><code>1</code><message>Failed to determine master node EID</message></error>"))
        << r.output;
    EXPECT_NE(std::string::npos, r.log.find("kp:get-builtin-roles:  Failed to determine master node EID")) << r.log;
}

}  // namespace
