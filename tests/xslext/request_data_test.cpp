// The request data functions in real transformations of the "xslt"
// operator: the request message, the configuration, the session's user, the
// data files of the configured directories, the form parameters and the
// fixed answers; every wrong argument count.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "session.h"
#include "support/temp_dir.h"
#include "support/stylesheet_run.h"
#include "support/test_support.h"
#include "protocol/xml_message.h"
#include "xslt_operator.h"

namespace {

// Realm identifier in its text form; the login test parses it and expects the same text back from
// the stylesheet.
const char kRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";

// The operator with a request message and a session of the test's choosing.
class RequestOperator : public XSLTOperator {
public:
    // Hands the transformation whatever message the test has set. A null pointer stands for an
    // operator without a request.
    QXL::QXLMessage* getRequestMessage() override { return request; }
    using TransformationManager::setSession;
    // Not owned here: the fixture's m_request points to the same message and destroys it.
    QXL::QXLMessage* request = nullptr;
};

// A request message as the web request operator hands it to its
// stylesheets: "env" and "cookies" with items, form parameters under "post"
// (and "get", which only an XML packet has as parameters).
const char kRequest[] =
    "<http_request>"
    "<env><item><name>REQUEST_URI</name><value>/cp/x</value></item><item><name>x</name><value>env</value></item>"
    "</env>"
    "<get><parameter><name>x</name><value> g </value></parameter>"
    "<parameter><name>gonly</name><value>from get</value></parameter></get>"
    "<post><parameter><name>x</name><value>  a b  </value></parameter>"
    "<parameter><name>blank</name><value>   </value></parameter>"
    "<parameter><name>escaped</name><value>a &amp;lt; b</value></parameter>"
    "<parameter><name>once</name><value>a &amp;amp;lt; b</value></parameter>"
    "<parameter><name>novalue</name></parameter><parameter><name>novalue</name><value>late</value></parameter>"
    "<parameter><name>x</name><value>second</value></parameter>"
    "<item><name>item</name><value>not a parameter</value></item></post>"
    "</http_request>";

// Fixture for the tests below. It sets up a directory tree with a configuration naming three of
// its directories, and an operator that reads both. Tests choose the request through setRequest()
// or setXmlRequest(), then evaluate expressions through run() or value(), which return the text
// together with the reports.
class RequestDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        // The order matters for /data and /data/sub, since mkdir does not create missing parents.
        for (const char* sub : {"/xsl", "/etc", "/data", "/data/sub"}) ::mkdir((dir.path() + sub).c_str(), 0700);
        dir.write("etc/a.xml", "<a>etc</a>");
        dir.write("data/b.xml", "<b>data</b>");
        dir.write("data/sub/c.xml", "<c>sub</c>");
        // Lies one level above the data directory, so ../secret.xml names a file that exists. A
        // refusal is then due to the path and not to a missing file.
        dir.write("secret.xml", "<secret>outside</secret>");
        // The same text is used twice: written to a file for the application's configuration, and
        // parsed as a message for the operator, where kp:config() finds it.
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl><etc>" + dir.path() + "/etc</etc><data>" + dir.path() +
                                 "/data</data></paths></qxcpcon>";
        const std::string path = dir.write("qxcpcon.conf", text);
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(path, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        ASSERT_EQ(conf->parse(text.data(), static_cast<int>(text.size()), 0), 0);
        op = new RequestOperator();
        op->setID("xslt");
        op->setConfiguration(conf.get());
    }
    // The operator goes first, while the request it points to still exists. GoogleTest also calls
    // this after a fatal failure in SetUp, when op may still be null, which reset() accepts.
    void TearDown() override {
        op.reset();
        if (m_request) m_request->destroy();
    }

    // Takes ownership of the message and destroys the one before it, so the message already set
    // must not be passed again. Null leaves the operator without a request.
    void setRequest(QXL::QXLMessage* message) {
        if (m_request) m_request->destroy();
        m_request = message;
        op->request = message;
    }
    // A failed ASSERT returns from this helper only, and the earlier request then stays in place.
    void setXmlRequest(const std::string& text) {
        QXAXML* m = new QXAXML();
        ASSERT_EQ(0, m->parse(text.data(), static_cast<int>(text.size()), 0));
        setRequest(m);
    }

    // The errors: libxslt's reports and the main log.
    typedef qxcp_test::StylesheetResult Result;

    // `body` inside the result's root element of a stylesheet over <in/>.
    Result run(const std::string& body) {
        // A new name for each run, t1.xsl, t2.xsl and so on, so that no run can be given the
        // stylesheet of an earlier one.
        const std::string name = "t" + std::to_string(++m_sheets) + ".xsl";
        // The three parameters are declared without a value and are filled in by the operator; the
        // tests compare them with the functions of the same purpose.
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                  "xmlns:exsl='http://exslt.org/common' xmlns:kp='" QXCP_XSL_NAMESPACE
                  "'><xsl:param name='config'/><xsl:param name='request'/><xsl:param name='super-user'/>"
                  "<xsl:template match='/'><r>" + body + "</r></xsl:template></xsl:stylesheet>");
        // Both sources are emptied before the run, so the reports returned belong to this run
        // alone. Tables that expect silence depend on it.
        m_errors.text.clear();
        log.clear();
        Result r = qxcp_test::applyToEmptyInput(*op, name, dir.path() + "/xsl");
        r.errors = m_errors.text + log.text();
        return r;
    }
    // The expression is placed in a double-quoted attribute and must keep to single quotes.
    Result value(const std::string& expression) { return run("<xsl:value-of select=\"" + expression + "\"/>"); }

    qxcp_test::TempDir dir;
    // Built from dir, so it has to be declared after it: members are constructed in the order of
    // declaration and destroyed in reverse, which ends the capture while the directory object
    // still exists.
    qxcp_test::MainLogCapture log{dir};
    boost::intrusive_ptr<RequestOperator> op;
    qxcp_test::GenericErrors m_errors;
    // Owned by the fixture and released through destroy(), either when it is replaced or in
    // TearDown.
    QXL::QXLMessage* m_request = nullptr;
    int m_sheets = 0;
};

TEST_F(RequestDataTest, AWrongArgumentCountFailsTheTransformation) {
    // The counts lie just outside what a function takes. kp:document() is used elsewhere here with
    // one to three arguments, so 0 and 4 must fail; kp:param() takes one or two, so 0 and 3 must.
    const struct {
        const char* call;
        const char* reported;
    } cases[] = {
        {"kp:getreq(1)", "kp:getreq() : invalid number of args 1"},
        {"kp:config(1)", "kp:config() : invalid number of args 1"},
        {"kp:login(1)", "kp:login() : invalid number of args 1"},
        {"kp:super-user(1)", "kp:super-user() : invalid number of args 1"},
        {"kp:document()", "kp:document() : invalid number of args 0"},
        {"kp:document('a', 'b', 'c', 'd')", "kp:document() : invalid number of args 4"},
        {"kp:postget()", "kp:postget() : invalid number of args 0"},
        {"kp:postget('a', 'b')", "kp:postget() : invalid number of args 2"},
        {"kp:param()", "kp:param() : invalid number of args 0"},
        {"kp:param('a', 'b', 'c')", "kp:param() : invalid number of args 3"},
        {"kp:check-qxcp-credential('a')", "kp:check-qxcp-credential() : invalid number of args 1"},
        {"kp:check-ve-credential('a', 'b', 'c')", "kp:check-ve-credential() : invalid number of args 3"},
        {"kp:check-hn-credential()", "kp:check-hn-credential() : invalid number of args 0"},
        {"kp:get-access-rights('a')", "kp:get-access-rights() : invalid number of args 1"},
        {"kp:cred-set()", "kp:cred-set() : invalid number of args 0"},
        {"kp:cred-set(/, /)", "kp:cred-set() : invalid number of args 2"},
        // Credentials must be nodes.
        {"kp:cred-set('text')", "Invalid operand"},
    };
    // With a request in place, a failure cannot be put down to its absence.
    setXmlRequest(kRequest);
    for (const auto& c : cases) {
        Result r = value(c.call);
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.call << "\n" << r.errors;
    }
}

TEST_F(RequestDataTest, WithoutRequestOrSessionTheFunctionsGiveTheirEmptyResults) {
    // The absence of a request or session is no error. The functions that give nodes return an
    // empty node-set, which count() needs, the credential checks answer true, and the user is
    // reported as root.
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"exsl:object-type(kp:getreq())", "node-set"},
        {"count(kp:getreq())", "0"},
        {"count($request)", "0"},
        {"count(kp:login())", "0"},
        {"count(kp:postget('x'))", "0"},
        {"count(kp:param('x'))", "0"},
        {"kp:super-user()", "root"},
        {"$super-user", "root"},
        {"kp:check-qxcp-credential('a', 'b') and kp:check-ve-credential('a', 'b') and "
         "kp:check-hn-credential('', '')",
         "true"},
        {"count(kp:get-access-rights('a', 'b'))", "0"},
        {"count(kp:cred-set(/))", "0"},
    };
    // Two rounds: no request at all, then one in the binary protocol. The casts give both elements
    // the same type, which the initializer list needs to be deduced.
    for (QXL::QXLMessage* request : {static_cast<QXL::QXLMessage*>(nullptr),
                                     static_cast<QXL::QXLMessage*>(new QXL::QXLBinary())}) {
        // A request message in another protocol is no document.
        if (request) request->create("http_request");
        // The fixture now owns the binary message, and TearDown destroys it.
        setRequest(request);
        for (const auto& c : cases) {
            Result r = value(c.expression);
            EXPECT_TRUE(r.ok) << c.expression << "\n" << r.errors;
            EXPECT_EQ(c.result, r.text) << c.expression << (request ? " (binary request)" : "");
        }
    }
}

TEST_F(RequestDataTest, TheRequestMessageAndTheConfigurationAreTheDocumentsThemselves) {
    setXmlRequest(kRequest);
    // A union holds a node once however often it is named, so a count of 1 means the calls and the
    // parameter gave the same document node. Three separate copies would count 3.
    const struct {
        const char* expression;
        std::string result;
    } cases[] = {
        {"kp:getreq()/http_request/env/item[name='REQUEST_URI']/value", "/cp/x"},
        {"$request/http_request/env/item[name='REQUEST_URI']/value", "/cp/x"},
        // The same nodes in every call: the message's own tree.
        {"count(kp:getreq() | $request | kp:getreq())", "1"},
        {"kp:config()/qxcpcon/paths/data", dir.path() + "/data"},
        {"count(kp:config() | $config | kp:config())", "1"},
    };
    for (const auto& c : cases) {
        Result r = value(c.expression);
        EXPECT_TRUE(r.ok) << c.expression << "\n" << r.errors;
        EXPECT_EQ(c.result, r.text) << c.expression;
    }
    // The message's tree is the request's, not a copy.
    QXAXML* request = static_cast<QXAXML*>(m_request);
    // Changes the tree from outside between two runs. The cast above holds because setXmlRequest()
    // always makes a QXAXML.
    xmlNodeSetName(xmlDocGetRootElement(request->m_doc), BAD_CAST "renamed");
    EXPECT_EQ("renamed", value("name(kp:getreq()/*)").text);

    // A configuration in another protocol is converted once per
    // transformation.
    QXL::auto_destroy<QXL::QXLMessage> binary(new QXL::QXLBinary());
    // Builds the configuration by hand; putValue() takes the value first and then the path below
    // the root. The directory /srv/data is never opened, only its name is read back.
    binary->create("qxcpcon");
    std::unique_ptr<QXL::QXLMessageIterator> at(binary->newIterator());
    at->putValue(std::string("/srv/data"), std::string("paths/data"));
    op->setConfiguration(binary.get());
    // A conversion in every call would make separate trees, and the count after the bar would be
    // more than 1.
    Result r = value("concat(kp:config()/qxcpcon/paths/data, '|', count(kp:config() | $config | kp:config()))");
    EXPECT_EQ("/srv/data|1", r.text) << r.errors;
}

TEST_F(RequestDataTest, LoginHoldsTheSessionUsersNameRecordBuiltOncePerTransformation) {
    Session* session = new Session();
    QXL::QXLAuthName login("admin", "panel.example");
    // realm() gives access to the realm inside the login, so parsing into it completes the name
    // before the session receives it.
    ASSERT_EQ(0, login.realm().fromString(kRealm));
    session->setLogin(login);
    op->setSession(session);
    // Writes each child as name=value; in document order, then counts the union of two calls. The
    // final 1 in the expected text is that count: both calls gave the same record.
    Result r = run("<xsl:for-each select='kp:login()/login/*'><xsl:value-of select=\"concat(name(), '=', ., ';')\"/>"
                   "</xsl:for-each><xsl:value-of select='count(kp:login() | kp:login())'/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::string("name=admin;domain=panel.example;realm=") + kRealm + ";1", r.text);

    // A name without domain or realm writes only the name.
    session->setLogin(QXL::QXLAuthName("user"));
    // The same session object now holds another login, and the next run must show it, so the
    // record does not outlive its transformation.
    r = run("<xsl:for-each select='kp:login()/login/*'><xsl:value-of select=\"concat(name(), '=', ., ';')\"/>"
            "</xsl:for-each>");
    EXPECT_EQ("name=user;", r.text) << r.errors;
}

// The type tells an empty value from a missing one: a parameter of blanks gives an empty string,
// an unknown name an empty node-set, and both have the text [].
TEST_F(RequestDataTest, PostGetAnswersTheFirstPostParameterTrimmed) {
    // The request holds a get section with its own x before the post section, so the answer for x
    // also shows that the section decides and not the position.
    setXmlRequest(kRequest);
    const struct {
        const char* name;
        const char* type;  // of the result
        const char* text;
    } cases[] = {
        {"x", "string", "[a b]"},
        {"blank", "string", "[]"},
        {"escaped", "string", "[a &lt; b]"},  // taken as it is
        {"gonly", "node-set", "[]"},           // only POST parameters count
        {"novalue", "node-set", "[]"},         // the first of the name decides
        {"item", "node-set", "[]"},
        {"X", "node-set", "[]"},
        {"", "node-set", "[]"},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("kp:postget('") + c.name + "')";
        // Puts type and text into one string, such as string|[a b]; the brackets make leftover
        // blanks visible.
        Result r = value("concat(exsl:object-type(" + call + "), '|[', " + call + ", ']')");
        EXPECT_TRUE(r.ok) << call << "\n" << r.errors;
        EXPECT_EQ(std::string(c.type) + "|" + c.text, r.text) << call;
    }
}

TEST_F(RequestDataTest, ParamCollectsTheSectionsParametersUnescapedOnce) {
    setXmlRequest(kRequest);
    // POST entries come before GET ones, although get stands first in the message. Parsing the
    // request turns the stored text of escaped into a &lt; b, and one unescaping gives a < b; the
    // text of once still holds &lt; after the same step. For novalue the entry without a value is
    // passed over and late is found, where kp:postget() gives nothing.
    const struct {
        const char* args;
        const char* result;  // name:text; of each element
    } cases[] = {
        {"'x'", "post:a b;post:second;get:g;"},
        {"'x', 'get'", "get:g;"},
        {"'x', 'post'", "post:a b;post:second;"},
        {"'x', 'env'", ""},  // item entries are no parameters
        {"'x', 'nosuch'", ""},
        {"'gonly'", "get:from get;"},
        {"'escaped'", "post:a < b;"},
        {"'once'", "post:a &lt; b;"},
        {"'blank'", ""},
        {"'novalue'", "post:late;"},
        {"'item'", ""},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("kp:param(") + c.args + ")";
        // Prints each element as name:text; and adds a text of its own if one has a parent other
        // than parameters, which then breaks the comparison below.
        Result r = run("<xsl:for-each select=\"" + call +
                       "\"><xsl:value-of select=\"concat(name(), ':', ., ';')\"/></xsl:for-each>"
                       "<xsl:if test=\"" + call + "[not(parent::parameters)]\">outside parameters</xsl:if>");
        EXPECT_TRUE(r.ok) << call << "\n" << r.errors;
        EXPECT_EQ(c.result, r.text) << call;
    }
}

TEST_F(RequestDataTest, DocumentReadsFilesOfTheConfiguredDirectories) {
    // Without a directory, or with an empty one, the file is looked up in etc. In the option list
    // a name turns an option on and the prefix no- turns it off again, with the later word
    // deciding: noerror,no-noerror fails aloud.
    const struct {
        const char* args;
        bool ok;
        const char* result;  // the document's text, or its node count when empty
        const char* logged;  // expected in the reports; "" for nothing
        bool failureLogged;  // "Failed to read file"
    } cases[] = {
        {"'a.xml'", true, "etc", "", false},
        {"'a.xml', ''", true, "etc", "", false},
        {"'b.xml', 'data'", true, "data", "", false},
        {"'sub/c.xml', 'data'", true, "sub", "", false},
        {"'b.xml', 'data', 'nocache'", true, "data", "", false},
        {"'b.xml', 'data', 'noerror,no-nocache'", true, "data", "", false},
        {"'missing.xml', 'data', 'noerror'", true, "0", "", false},
        {"'missing.xml', 'data', 'nocache,noerror'", true, "0", "", false},
        {"'missing.xml', 'data'", false, "", "kp:document() : Failed to read file missing.xml", true},
        {"'missing.xml', 'data', 'nocache'", false, "", "kp:document() : Failed to read file missing.xml", true},
        {"'missing.xml', 'data', 'noerror,no-noerror'", false, "", "Failed to read file missing.xml", true},
        {"'b.xml', 'nosuch', 'noerror'", true, "0", "fail to find directory nosuch", false},
        {"'b.xml', 'nosuch'", false, "", "fail to find directory nosuch", true},
        // A name that leaves its directory is refused, cached or not.
        {"'../secret.xml', 'data', 'noerror'", true, "0", "leaves the directory", false},
        {"'../secret.xml', 'data', 'nocache,noerror'", true, "0", "leaves the directory", false},
        {"'sub/../../secret.xml', 'data'", false, "", "Failed to read file sub/../../secret.xml", true},
        {"'/etc/passwd', 'data', 'noerror'", true, "0", "", false},
        // An option list that cannot be read sets every option: read past
        // the cache, and silent on failure.
        {"'b.xml', 'data', 'bogus'", true, "data", "invalid option: bogus", false},
        {"'missing.xml', 'data', 'bogus'", true, "0", "invalid option: bogus", false},
        {"'b.xml', 'data', ''", true, "data", "", false},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("kp:document(") + c.args + ")";
        // Gives the document's text, or 0 for an empty node-set. With a document, not() is false
        // and number() makes it 0, so substring() takes no characters and the text stands alone.
        // With an empty set the text is empty, number() gives 1, and one character of the count
        // "0" is taken.
        Result r = value("concat(string(" + call + "), substring(count(" + call + "), 1, number(not(" + call + "))))");
        EXPECT_EQ(c.ok, r.ok) << call << "\n" << r.errors;
        // The text counts only for a run that should succeed.
        if (c.ok) {
            EXPECT_EQ(c.result, r.text) << call;
        }
        // An empty entry skips this check; a row then relies on the comparison of failureLogged
        // below.
        if (*c.logged) {
            EXPECT_NE(std::string::npos, r.errors.find(c.logged)) << call << "\n" << r.errors;
        }
        // Compared in both directions: the report must appear where a failure is to be told, and
        // must be absent where noerror silences it.
        EXPECT_EQ(c.failureLogged, r.errors.find("Failed to read file") != std::string::npos) << call << "\n"
                                                                                              << r.errors;
    }
}

}  // namespace
