// The "xslt" operator and its transformation manager base, driven the way
// the operator framework drives them: configuration, requests through
// handleIncoming, messages posted during a request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/pipe.h"
#include "session.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "protocol/xml_message.h"
#include "request_deadline.h"
#include "xslt_operator.h"

namespace {

// Feeds requests to an operator that runs XSLT stylesheets and checks the replies and other
// messages it hands to a recording transport, so nothing leaves the process. The fixture writes
// stylesheets and a configuration file into a temporary directory, loads that configuration into
// the application singleton and gives the operator its own parsed copy. Tests either send a whole
// request through handleIncoming and read the one reply, or bracket direct calls with preProcess
// and postProcess to act as if a request were running. After a change of configuration the
// operator must be given the new document, and init must run before the settings it reads take
// effect.
constexpr int kItem = QXL::elementId("item");

using namespace QXL;

// Stands in for the transport: send stores the pointer and reports success, and receive and
// getFreeTransport come back empty. It takes over the messages it is sent and destroys them in its
// destructor, so tests may inspect them until the accesser goes but must not destroy them.
class RecordingAccesser : public QXLAccesserPrototype {
public:
    RecordingAccesser() : QXLAccesserPrototype(nullptr, nullptr), m_name("xslt") {}
    ~RecordingAccesser() override {
        for (QXLMessage* m : sent) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    void setID(const std::string&) override {}
    bool send(QXLMessage* message, int) override {
        sent.push_back(message);
        return true;
    }
    QXLMessage* receive() override { return nullptr; }
    QXLTransportSP getFreeTransport() override { return QXLTransportSP(); }
    std::vector<QXLMessage*> sent;

private:
    std::string m_name;
};

// The operator with its time-out reports recorded.
class RecordingOperator : public XSLTOperator {
public:
    // Records the seconds and reports success without calling the base class, so a test sees
    // exactly which time-outs would have been announced, and in which order.
    int reportTimeout(QXLMessageIterator&, int seconds) override {
        reported.push_back(seconds);
        return 0;
    }
    using TransformationManager::preProcess;
    using TransformationManager::setSession;
    std::vector<int> reported;
};

// The kp prefix is bound to the extension namespace so that parameter expressions such as
// kp:config() can be resolved.
const char kXsl[] = "xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE "'";

// Wraps templates in a complete stylesheet. exclude-result-prefixes keeps the kp declaration off
// the result elements and omit-xml-declaration drops the XML header, so the expected output can be
// compared as plain text such as "<r>doc</r>". With the "text" method only the characters produced
// by the template come out.
std::string stylesheet(const std::string& body, const std::string& output = "xml") {
    return std::string("<xsl:stylesheet version='1.0' exclude-result-prefixes='kp' ") + kXsl + "><xsl:output method='" + output +
           "' omit-xml-declaration='yes'/>" + body + "</xsl:stylesheet>";
}

class XsltOperatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The extensions, the default protocol and the application instance are process-wide
        // state, so they are set up again for each test instead of relying on what an earlier one
        // left behind.
        xslRegisterExtensions();
        QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
        xslDir = dir.path() + "/xsl";
        ::mkdir(xslDir.c_str(), 0700);
        // The template prints the name of the root element, which lets a test tell which document
        // was transformed: "<doc/>" gives "<r>doc</r>".
        dir.write("xsl/copy.xsl", stylesheet("<xsl:template match='/'><r><xsl:value-of select='name(*)'/></r>"
                                             "</xsl:template>"));
        // Has to come before the operator is built, because it creates the document that is passed
        // to setConfiguration below.
        configure("");
        QXCPApplication::instance().setCacheLevel(0);
        op = new RecordingOperator();
        op->setID("xslt");
        // Every transformation reads the operator's configuration (the
        // fixed parameter "config").
        op->setConfiguration(configuration.get());
        accesser = new RecordingAccesser();
        op->initAccesser(accesser);
    }
    // Drops the fixture's reference to the operator while the configuration and the accesser still
    // exist. Left to the destructors, the configuration would go first, since it is declared last.
    void TearDown() override { op.reset(); }

    // Puts `extra` directly below the root element and loads the same text twice: through a file
    // into the application's configuration, and from memory into the document for the operator.
    // The earlier document is destroyed here, so a test that calls this again must pass the new
    // pointer to setConfiguration. A failed ASSERT leaves only this helper; the calling test
    // carries on.
    void configure(const std::string& extra) {
        const std::string text =
            "<c><connection><local/></connection><paths><xsl>" + xslDir + "</xsl></paths>" + extra + "</c>";
        std::string conf = dir.write("qxcpcon.conf", text);
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(conf, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        configuration.reset(new QXAXML());
        ASSERT_EQ(configuration->parse(text.data(), static_cast<int>(text.size()), 0), 0);
    }

    // A request to "xslt" with one command; `values` by path below the
    // command element, those in `encoded` Base64-encoded.
    QXLMessage* request(const std::string& command, const std::map<std::string, std::string>& values,
                        const std::vector<std::pair<std::string, std::string>>& items = {}) {
        QXLBinary* m = new QXLBinary();
        m->create("packet");
        m->setTarget("xslt");
        m->setOrigin("tester");
        m->setID("req-1");
        m->setType(QXL_TYPE_WANT_REPLY);
        std::unique_ptr<QXLMessageIterator> it(m->newIterator());
        // Creates the path down to the command element and leaves the iterator there, so the paths
        // in `values` and the items below are relative to the command.
        it->newChild(std::string("data/xslt/") + command);
        for (const auto& v : values) {
            // These two carry whole XML documents and are Base64-encoded; the other values, such
            // as "stylesheet/path", go in as plain text.
            if (v.first == "stylesheet/source" || v.first == "input")
                it->putValueBase64(v.second, v.first);
            else
                it->putValue(v.second, v.first);
        }
        for (const auto& item : items) {
            it->newChild(kItem);
            it->putValue(item.first, std::string("name"));
            it->putValueBase64(item.second, std::string("value"));
            // Steps back to the command element; without it the next item would be nested inside
            // this one.
            it->seekParent();
        }
        return m;
    }

    // What a reply says, in plain values. A code of 0 means that the reply had no error code, and
    // `hasOutput` tells an empty output element from a missing one, which `output` alone cannot
    // do.
    struct Answer {
        int code = 0;
        std::string message;
        std::string output;
        bool hasOutput = false;
        bool ok = false;
    };

    // Sends one request through the operator and decodes its reply. The message is handed over to
    // handleIncoming and is not destroyed here, unlike the requests that tests pass to preProcess
    // themselves.
    Answer run(QXLMessage* message) {
        size_t before = accesser->sent.size();
        op->handleIncoming(message, accesser);
        Answer a;
        EXPECT_EQ(accesser->sent.size(), before + 1);
        // EXPECT does not stop the function, so without this return back() would read an older
        // reply, or an empty vector on the first request.
        if (accesser->sent.size() != before + 1) return a;
        std::unique_ptr<QXLMessageIterator> it(accesser->sent.back()->newIterator());
        if (it->getValue(a.code, std::string("data/xslt/error/code")) != 0) a.code = 0;
        it->getValue(a.message, std::string("data/xslt/error/message"));
        a.hasOutput = it->seekPresence(std::string("data/xslt/output")) == 0;
        if (a.hasOutput) it->getValueBase64(a.output, std::string("data/xslt/output"));
        a.ok = it->seekPresence(std::string("data/xslt/ok")) == 0;
        return a;
    }

    qxcp_test::TempDir dir;
    std::string xslDir;
    // The operator and the accesser are reference-counted. The fixture's own reference keeps the
    // accesser, and with it the recorded messages, alive whatever the operator does with its
    // pointer.
    boost::intrusive_ptr<RecordingOperator> op;
    boost::intrusive_ptr<RecordingAccesser> accesser;
    // QXAXML objects are released through destroy(), hence the custom deleter in place of delete.
    std::unique_ptr<QXAXML, void (*)(QXAXML*)> configuration{nullptr, [](QXAXML* m) { m->destroy(); }};
};

// Runs a table of requests through one operator, so a failed request must also leave it fit for
// the next. Malformed requests answer 400, a stylesheet file that cannot be used 10001 and a
// transformation that stops 10000. A path leading out of the stylesheet directory gets the same
// code and text as a missing file. With no input the result is "<r>empty</r>", so the stylesheet
// still gets a document, whose root element is named "empty".
TEST_F(XsltOperatorTest, ProcessAndCompileAnswerTheirErrorCodes) {
    const std::string good = stylesheet("<xsl:template match='/'><r><xsl:value-of select='name(*)'/></r>"
                                        "</xsl:template>");
    const std::string failing = stylesheet("<xsl:template match='/'><xsl:message terminate='yes'>no</xsl:message>"
                                           "</xsl:template>");
    struct Case {
        const char* what;
        std::string command;
        std::map<std::string, std::string> values;
        int code;
        std::string message;
        std::string output;
    } cases[] = {
        {"no stylesheet", "process", {{"input", "<a/>"}}, 400, "invalid request: No stylesheet section", ""},
        {"neither source", "process", {{"stylesheet/other", "x"}}, 400,
         "invalid request: No stylesheet source specified", ""},
        {"both sources", "process", {{"stylesheet/source", good}, {"stylesheet/path", "copy.xsl"}}, 400,
         "invalid request: Only one of two possible stylesheet sources should be specified", ""},
        {"bad input", "process", {{"stylesheet/path", "copy.xsl"}, {"input", "<a>"}}, 400,
         "invalid request: Invalid input given", ""},
        {"session without ticket", "process", {{"stylesheet/path", "copy.xsl"}, {"session/ip", "10.0.0.1"}}, 400,
         "invalid request: Invalid input given", ""},
        {"missing file", "process", {{"stylesheet/path", "none.xsl"}}, 10001,
         "Error: Can't read/parse stylesheet file", ""},
        {"file outside the directory", "process", {{"stylesheet/path", "../qxcpcon.conf"}}, 10001,
         "Error: Can't read/parse stylesheet file", ""},
        {"source not a stylesheet", "process", {{"stylesheet/source", "<a>"}}, 400,
         "invalid request: Can't parse stylesheet source", ""},
        {"failing stylesheet", "process", {{"stylesheet/source", failing}}, 10000,
         "Error: Can't process transformation", ""},
        {"by path", "process", {{"stylesheet/path", "copy.xsl"}, {"input", "<doc/>"}}, 0, "", "<r>doc</r>\n"},
        {"no input", "process", {{"stylesheet/source", good}}, 0, "", "<r>empty</r>\n"},
        {"compile missing", "compile", {{"stylesheet/path", "none.xsl"}}, 10001,
         "Error: Can't read/parse stylesheet file", ""},
        {"compile both", "compile", {{"stylesheet/source", good}, {"stylesheet/path", "copy.xsl"}}, 400,
         "invalid request: Only one of two possible stylesheet sources should be specified", ""},
        {"compile bad source", "compile", {{"stylesheet/source", "<xsl:nonsense/>"}}, 400,
         "invalid request: Can't parse stylesheet source", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = run(request(c.command, c.values));
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(a.output, c.output);
    }
    // A successful compile is kept out of the table because it answers with an ok element and no
    // output, and the loop does not look at `ok`.
    Answer compiled = run(request("compile", {{"stylesheet/path", "copy.xsl"}}));
    EXPECT_EQ(compiled.code, 0);
    EXPECT_TRUE(compiled.ok);
}

// The template matches the root and writes nothing, and the text method adds nothing of its own.
// The reply must still hold an output element, so that a caller can tell an empty result from a
// failed request.
TEST_F(XsltOperatorTest, EmptyResultAnswersAnEmptyOutput) {
    Answer a = run(request("process", {{"stylesheet/source", stylesheet("<xsl:template match='/'/>", "text")}}));
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(a.hasOutput);
    EXPECT_EQ(a.output, "");
}

TEST_F(XsltOperatorTest, ParametersComeInOrderAndQuotesSurvive) {
    // Every parameter the stylesheet gets, in the order libxslt binds them
    // is not observable; the names and values are, and the list order is
    // checked on the list itself below.
    const std::string body =
        "<xsl:param name='ClientID'/><xsl:param name='platform'/><xsl:param name='ticketid'/>"
        "<xsl:param name='request-id'/><xsl:param name='a'/><xsl:param name='b'/>"
        "<xsl:template match='/'><xsl:value-of select='concat($ClientID,\"|\",$platform,\"|\",$ticketid,\"|\","
        "$request-id,\"|\",$a,\"|\",$b)'/></xsl:template>";
    // The value of b holds both kinds of quote, which no single XPath 1.0 string literal can
    // contain, so simple quoting would break it. ticketid comes out empty because the request has
    // no session, hence the two bars in a row, and the item with an empty name does not disturb
    // the others.
    Answer a = run(request("process", {{"stylesheet/source", stylesheet(body, "text")}},
                           {{"a", "x"}, {"b", "it's \"quoted\""}, {"", "ignored"}}));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.output, "xslt|linux||req-1|x|it's \"quoted\"");

    QXLMessage* m = request("process", {{"stylesheet/path", "copy.xsl"}}, {{"a", "x"}, {"b", "y"}});
    std::unique_ptr<QXLMessageIterator> it(m->newIterator());
    // The items lie below the command element, so the iterator is moved there before preProcess.
    ASSERT_EQ(it->seek(std::string("data/xslt/process")), 0);
    // getXsltParams takes no message, so it has to be called between preProcess and postProcess,
    // while this request is the current one. The request is destroyed only after postProcess.
    op->preProcess(it.get(), nullptr);
    QXCPXSLTInputValues params;
    op->getXsltParams(params);
    op->postProcess(it.get(), nullptr);
    m->destroy();
    std::vector<std::string> names;
    // The list is flat, with a name at each even index and its value right after it. The fixed
    // parameters come first, then the items in request order.
    for (size_t i = 0; i < params.size(); i += 2) names.push_back(params[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"ClientID", "platform", "config", "request", "super-user", "login",
                                               "ticket", "ticketid", "auth-type", "request-id", "a", "b"}));
    // Values are XPath expressions. "config" is the third name, at index 4, and its value at 5 is
    // a function call that must stay unquoted. "a" is the eleventh, at index 20, and its text at
    // 21 becomes the string literal 'x'.
    EXPECT_EQ(params[5], "kp:config()");
    EXPECT_EQ(params[21], "'x'");
}

// Runs init twice on one operator, first with a configuration that has none of these settings,
// then with one that has them all.
TEST_F(XsltOperatorTest, InitReadsDemoModeNamesAndTimeoutsPerCommand) {
    op->setConfiguration(configuration.get());
    op->init();
    EXPECT_FALSE(op->isDemoMode());
    EXPECT_TRUE(op->getTimeouts().empty());

    // Covers the selection rules in one text. The second login replaces the first and the empty
    // element is dropped. The operator's own section overrides the pool, so timeout_process
    // becomes 20 and not 10, while compile_timeout keeps the pool's 7. "timeouts" is not taken as
    // a time-out name although "my_timeout_x" is, and the webcp section belongs to another
    // operator.
    configure("<access><demo-mode/></access><xsl><demo-filter>demo.xsl</demo-filter><login>l.xsl</login>"
              "<login>l2.xsl</login><empty/></xsl><operators><default_pool><timeout_process>10</timeout_process>"
              "<compile_timeout>7</compile_timeout><timeouts>3</timeouts></default_pool><xslt>"
              "<timeout_process>20</timeout_process><my_timeout_x>4</my_timeout_x></xslt><webcp>"
              "<timeout_compile>99</timeout_compile></webcp></operators>");
    op->setConfiguration(configuration.get());
    op->init();
    EXPECT_TRUE(op->isDemoMode());
    EXPECT_EQ(op->getXslNames(),
              (std::map<std::string, std::string>{{"demo-filter", "demo.xsl"}, {"login", "l2.xsl"}}));
    std::map<std::string, int> timeouts;
    for (const auto& t : op->getTimeouts()) timeouts[t.first] = t.second.timeout;
    EXPECT_EQ(timeouts, (std::map<std::string, int>{{"timeout_process", 20}, {"compile_timeout", 7},
                                                    {"my_timeout_x", 4}}));
}

// A message is sent only if its own time-out is below the limit of the running request: with a
// limit of 30, both 45 and 30 are held back and 5 passes. What gets reported is then one less than
// the limit, 29, whatever the message carries. Without a limit the message's own 12 is reported,
// and a time-out of 0 is sent without a report.
TEST_F(XsltOperatorTest, PostedMessagesKeepToTheRequestTimeoutLimit) {
    struct Case {
        int limit;
        int timeout;  // -1: none
        bool sent;
        std::vector<int> reported;
    } cases[] = {
        {30, 45, false, {}}, {30, 30, false, {}}, {30, 5, true, {29}}, {30, -1, true, {29}},
        {-1, 0, true, {}},   {-1, 12, true, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.timeout));
        // The request needs no stylesheet, because no transformation is run: preProcess only makes
        // it the current request for the post that follows.
        QXLMessage* rq = request("process", {});
        if (c.limit >= 0) rq->setTimeoutLimit(c.limit);
        std::unique_ptr<QXLMessageIterator> it(rq->newIterator());
        // The operator is shared by all the rows, so the reports of the row before must go.
        op->reported.clear();
        op->preProcess(it.get(), nullptr);
        QXLBinary* out = new QXLBinary();
        out->create("packet");
        out->setTarget("agent");
        out->addTarget("log_subscription");
        if (c.timeout >= 0) out->setTimeout(c.timeout);
        size_t before = accesser->sent.size();
        // The posted message is not destroyed here in either case: if sent it belongs to the
        // accesser, otherwise it is left to the operator.
        op->post(out, -1);
        op->postProcess(it.get(), nullptr);
        rq->destroy();
        EXPECT_EQ(accesser->sent.size(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(op->reported, c.reported);
        if (c.sent && accesser->sent.size() == before + 1) {
            // The second target, "log_subscription", must be gone from the message that is sent,
            // leaving the agent alone.
            std::vector<std::string> targets = getMessageTargets(*accesser->sent.back());
            EXPECT_EQ(targets, std::vector<std::string>{"agent"});
        }
    }
}

// An agent call made for a request waits no longer than what is left of
// the request's time-out (its own, else the pool's timeout_process), and
// none is sent once that has passed; other messages keep what they carry.
TEST_F(XsltOperatorTest, AgentCallsWaitNoLongerThanTheRequestHasLeft) {
    configure("<operators><default_pool><timeout_process>8</timeout_process></default_pool></operators>");
    op->setConfiguration(configuration.get());
    // The pool's time-out is read by init, so without this call the row with no request time-out
    // would not get its 8 seconds.
    op->init();
    // The time-out sent is the smaller of the call's own and what the request has left: 60 against
    // 5 gives 5, and 2 against 5 stays 2. The calls are posted just after the request starts, so
    // the small part of a second already gone must not turn 5 into 4. Messages that want no reply
    // go out without a time-out, even after the deadline.
    struct Case {
        const char* what;
        int requestTimeout;  // -1: none, the pool's 8 s then
        bool passed;         // the deadline has passed when the call is posted
        bool wantsReply;
        int own;  // the call's own time-out; -1: none
        bool sent;
        int sentWith;  // -1: none
    } cases[] = {
        {"no time-out of its own", 5, false, true, -1, true, 5},
        {"a longer one", 5, false, true, 60, true, 5},
        {"a shorter one", 5, false, true, 2, true, 2},
        {"the pool's", -1, false, true, 60, true, 8},
        {"no reply wanted", 5, false, false, -1, true, -1},
        {"passed", 5, true, true, 60, false, 0},
        {"passed, no reply wanted", 5, true, false, -1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXLMessage* rq = request("process", {});
        if (c.requestTimeout >= 0) rq->setTimeout(c.requestTimeout);
        std::unique_ptr<QXLMessageIterator> it(rq->newIterator());
        op->preProcess(it.get(), nullptr);
        // Comes after preProcess so that it replaces the deadline of the request just begun. Zero
        // milliseconds from now has passed by the time of the post, which saves the test a wait.
        if (c.passed) request_deadline::set(std::chrono::milliseconds(0));
        QXLBinary* out = new QXLBinary();
        out->create("packet");
        out->setTarget("agent");
        if (c.wantsReply) out->setType(QXL_TYPE_WANT_REPLY);
        if (c.own >= 0) out->setTimeout(c.own);
        const size_t before = accesser->sent.size();
        op->post(out, -1);
        op->postProcess(it.get(), nullptr);
        rq->destroy();
        ASSERT_EQ(accesser->sent.size(), before + (c.sent ? 1 : 0));
        // Nothing was sent, so back() would be the message of an earlier row; `sentWith` is not
        // looked at for such a row.
        if (!c.sent) continue;
        int timeout = -1;
        // A non-zero result means the message carries no time-out, which the table writes as -1.
        if (accesser->sent.back()->getTimeout(timeout) != 0) timeout = -1;
        EXPECT_EQ(c.sentWith, timeout);
    }
}

TEST_F(XsltOperatorTest, CredentialsGoOnlyWhereAskedFor) {
    // Outside an authorised request nothing is added.
    QXLBinary* m = new QXLBinary();
    m->create("packet");
    std::unique_ptr<QXLMessageIterator> it(m->newIterator());
    it->newChild(std::string("session"));
    EXPECT_EQ(op->addVeAuth(m), -1);
    m->destroy();

    const QXLSID administrator = QXLSID::createWellKnownSID(9);
    const QXLSID panelUser = QXLSID::createWellKnownSID(10);
    // The first three flags say what the outgoing message asks for, the last three what must be in
    // it afterwards. A qxcpauth with a token is removed: for an administrator or panel user an
    // auth element takes its place and the session stays unfilled, while an ordinary user gets the
    // ticket in the session element. A qxcpauth without a token stays and blocks the session too.
    // If the request is not authorised, the message is left as it was and the result is -1.
    struct Case {
        const char* what;
        std::vector<QXLSID> groups;  // of the session's token
        bool qxcpauth, token, session;
        bool authorized;
        int rc;
        bool qxcpauthLeft, sessionFilled, authWritten;
    } cases[] = {
        {"not authorised", {}, true, true, true, false, -1, true, false, false},
        {"nothing asked", {}, false, false, false, true, 0, false, false, false},
        {"empty qxcpauth", {}, true, false, true, true, 0, true, false, false},
        {"session only", {}, false, false, true, true, 0, false, true, false},
        {"token, ordinary user", {}, true, true, true, true, 0, false, true, false},
        {"token, administrator", {administrator}, true, true, true, true, 0, false, false, true},
        {"token, panel user", {panelUser}, true, true, false, true, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session* session = new Session();
        session->setId("host.a1.t9");
        QXLToken token;
        token.groups.insert(c.groups.begin(), c.groups.end());
        session->setToken(token);
        // Session and authorisation are state of the operator, which is shared by the rows, so
        // both are set again for each one before addVeAuth reads them.
        op->setSession(session);
        op->setAuthorized(c.authorized);
        QXLBinary* out = new QXLBinary();
        out->create("packet");
        std::unique_ptr<QXLMessageIterator> w(out->newIterator());
        if (c.qxcpauth) {
            w->newChild(std::string("qxcpauth"));
            if (c.token) w->putValue(std::string("t"), std::string("token"));
            w->seekParent();
        }
        if (c.session) w->newChild(std::string("session"));
        EXPECT_EQ(op->addVeAuth(out), c.rc);
        // Reads through a new iterator, since the one used for writing may stand below the root,
        // where these paths would not match.
        std::unique_ptr<QXLMessageIterator> r(out->newIterator());
        EXPECT_EQ(r->seekPresence(std::string("qxcpauth")) == 0, c.qxcpauthLeft);
        std::string id;
        // The ticket must be there and equal the id given to the session above; an empty session
        // element counts as not filled.
        EXPECT_EQ(r->getValue(id, std::string("session/ticket")) == 0 && id == "host.a1.t9", c.sessionFilled) << id;
        EXPECT_EQ(r->seekPresence(std::string("auth")) == 0, c.authWritten);
        out->destroy();
    }
    op->setAuthorized(false);
}

// In demo mode every message posted during a request passes the
// "demo-filter" stylesheet: "/data/ok" lets it go, anything else keeps it
// back (answered locally), and a filter that cannot run keeps it back too.
TEST_F(XsltOperatorTest, DemoFilterDecidesWhatLeaves) {
    // One filter gives all three outcomes, chosen by the element name the test puts below data:
    // "allowed" yields ok, "broken" stops the transformation with an error, and other names yield
    // a demo element in place of ok.
    dir.write("xsl/filter.xsl", stylesheet("<xsl:template match='/'><xsl:choose>"
                                           "<xsl:when test='//allowed'><packet><data><ok/></data></packet></xsl:when>"
                                           "<xsl:when test='//broken'><xsl:message terminate='yes'>x"
                                           "</xsl:message></xsl:when>"
                                           "<xsl:otherwise><packet><data><demo/></data></packet></xsl:otherwise>"
                                           "</xsl:choose></xsl:template>"));
    // An empty `logged` means that the log is not checked. The last row gives demo-filter a new
    // value, which replaces the filter.xsl of the rows before it, so the missing file is really
    // the one looked for.
    struct Case {
        const char* what;
        std::string names;  // the "xsl" section
        const char* body;
        bool sent;
        const char* logged;
    } cases[] = {
        // First: names stay once read.
        {"no filter named", "<login>l.xsl</login>", "allowed", false, "demo-filter stylesheet path is unknown"},
        {"allowed", "<demo-filter>filter.xsl</demo-filter>", "allowed", true, ""},
        {"answered by the filter", "<demo-filter>filter.xsl</demo-filter>", "other", false, ""},
        {"filter fails", "<demo-filter>filter.xsl</demo-filter>", "broken", false, "apply_stylesheet"},
        {"filter missing", "<demo-filter>none.xsl</demo-filter>", "allowed", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure("<access><demo-mode/></access><xsl>" + c.names + "</xsl>");
        op->setConfiguration(configuration.get());
        op->init();
        // Without demo mode the filter would not be consulted and the rows would test nothing, so
        // the test stops here.
        ASSERT_TRUE(op->isDemoMode());
        qxcp_test::MainLogCapture log(dir);
        QXLMessage* rq = request("process", {});
        std::unique_ptr<QXLMessageIterator> it(rq->newIterator());
        op->preProcess(it.get(), nullptr);
        QXLBinary* out = new QXLBinary();
        out->create("packet");
        out->setTarget("agent");
        std::unique_ptr<QXLMessageIterator> w(out->newIterator());
        w->newChild(std::string("data/") + c.body);
        size_t before = accesser->sent.size();
        op->post(out, -1);
        op->postProcess(it.get(), nullptr);
        rq->destroy();
        // A message held back must not reach the accesser in any form. The captured log is printed
        // on failure, because the count alone does not tell which step stopped it.
        EXPECT_EQ(accesser->sent.size(), before + (c.sent ? 1 : 0)) << log.text();
        if (*c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }
}

}  // namespace
