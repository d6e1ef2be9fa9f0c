// The log-on dispatch of the web request operator against the stand-in
// agent served in process: ticket restore, both panels' orders of methods,
// the realms tried, and what stays in the agent after each outcome.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logon_fixture.h"
#include "application.h"
#include "protocol/base64.h"
#include "saml_test_idp.h"
#include "request_context.h"
#include "sdk/agent_configuration.h"
#include "session.h"
#include "webcp.h"
#include "protocol/xml_message.h"

namespace {

using namespace agent_test;
using namespace logon_test;

// Sends hand-built web request packets through the operator's authentication and checks the
// numeric result, the session left behind and the number of sessions open in the agent. A Packet
// is turned into XML, run() carries it from preProcess to postProcess and copies what the session
// held into an Outcome. Sessions opened by one request stay for later ones in the same test, which
// is how tickets are restored and why many checks compare counts before and after. The single
// sign-on tests reuse this path with one more declared method and an identity provider made once
// per suite.
const char kAllMethods[] =
    "<auth><type>veuser</type></auth><auth><type>tolvaradmin</type></auth>"
    "<auth><type>clusteruser</type></auth><auth><type>registration</type></auth>";

// Scans the input, not the output, so the ampersand in p&w is replaced once and those of entities
// already written are left alone. A '>' passes through unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string item(const std::string& name, const std::string& value) {
    return "<item><name>" + escaped(name) + "</name><value>" + escaped(value) + "</value></item>";
}

// A web request packet as the module writes it.
struct Packet {
    // The server address selects the panel: this default is the container's, and node() replaces
    // it with the node's.
    std::string serverAddr = kContainerAddress;
    // The methods this request allows, in the order they are written. They are separate from the
    // methods the operator declares through makeOperator(); "none" is not in kAllMethods and still
    // logs on when allowed here.
    std::vector<std::string> types = {"none"};
    std::string user, password, ticket, pathInfo;
    std::string samlResponse;  // the form's field, Base64 as the browser posts it
    std::string origin;        // the Origin header; "" for none
    // When false the whole config element is left out, so the allowed types cannot be read. An
    // empty types list is another case: the access element is there but holds nothing.
    bool config = true;
    bool authOnly = false;

    // Optional parts are written only when set, so a missing ticket is a missing cookies element
    // and not an empty value. LoginUser and LoginPass are written even when empty.
    std::string xml() const {
        std::string env = item("REQUEST_URI", "/cp/index") + item("REQUEST_METHOD", "POST") +
                          item("REMOTE_ADDR", "198.51.100.7") + item("REMOTE_PORT", "50000") +
                          item("SERVER_ADDR", serverAddr) + item("SERVER_PORT", "443") + item("SCRIPT_NAME", "/cp");
        if (!pathInfo.empty()) env += item("PATH_INFO", pathInfo);
        if (!origin.empty()) env += item("HTTP_ORIGIN", origin);
        std::string post = item("LoginUser", user) + item("LoginPass", password);
        if (!samlResponse.empty()) post += item("SAMLResponse", samlResponse);
        std::string x = "<packet><data><webcp><http_request><env>" + env + "</env><post>" + post + "</post>";
        if (config) {
            x += "<config><paths>" + item("xsl", "/nowhere") + "</paths><access>";
            for (const std::string& t : types) x += "<auth><type>" + t + "</type></auth>";
            x += "</access></config>";
        }
        if (authOnly) x += "<mode>authonly</mode>";
        if (!ticket.empty()) x += "<cookies>" + item("qxcpSession", ticket) + "</cookies>";
        return x + "</http_request></webcp></data></packet>";
    }
};

// What one request's authentication left.
struct Outcome {
    // Set only when run() calls checkAuth itself. With a reply requested it stays 0, so such tests
    // look at the session, the log or the reply instead.
    int result = 0;
    bool session = false;
    std::string id, login, eid;
    // Stays -1 when there is no session; the refused cases in the tables below also write -1, but
    // leave before comparing it.
    int authType = -1;
    QXL::QXLGUID realm;
    bool authorized = false;
};

class AuthDispatchTest : public LogonTest {
protected:
    // The default argument serves the plain tests, while the single sign-on fixture passes its own
    // text. The operator made here is replaced when a test calls makeOperator() again.
    explicit AuthDispatchTest(const std::string& fixture = kFixture) : LogonTest(fixture) {
        setMaster(kNode);
        makeOperator(kAllMethods);
    }
    // The application object is shared by the whole process, so its configuration is emptied here;
    // otherwise the next test would start with this one's master.
    ~AuthDispatchTest() override {
        if (webcp) webcp->initAccesser(nullptr);
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
    }

    // This node, with the master the cluster names.
    void setMaster(const char* master) {
        // The node's own id is fixed to kNode, so passing kNode makes it its own master and
        // passing another id makes it a slave.
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration(
            parseXml(std::string("<packet><data><node><eid>") + kNode + "</eid><master>" + master +
                     "</master></node></data></packet>")));
    }

    // Replaces the operator but leaves the agent's sessions alone, so a ticket from the old
    // operator can be tried on a new one with other declared methods. The old operator is parted
    // from the accesser first.
    void makeOperator(const std::string& access) {
        if (webcp) webcp->initAccesser(nullptr);
        webcp.reset(new WebCP());
        QXL::auto_destroy<QXL::QXLMessage> conf(new QXAXML());
        std::string text = "<config><xsl><login>login.xsl</login></xsl><access>" + access + "</access></config>";
        EXPECT_EQ(0, conf->parse(&text[0]));
        webcp->setConfiguration(conf.get());
        webcp->initAccesser(QXL::QXLAccesserSP(accesser));
        webcp->init();
    }

    // Takes one packet through a whole request. Without `reply` it runs only the authentication
    // and records its result; with `reply` it runs the full handler and returns the answer's text,
    // which is needed to see a status such as 299.
    Outcome run(const Packet& packet, std::string* reply = nullptr) {
        Msg request(parseXml(packet.xml()));
        std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
        EXPECT_EQ(0, it->seek(std::string("/data/webcp/http_request")));
        Msg answer(parseXml("<packet><data><webcp/></data></packet>"));
        std::unique_ptr<QXL::QXLMessageIterator> out(answer->newIterator());
        out->seek(std::string("/data/webcp"));
        webcp->preProcess(it.get(), out.get());
        Outcome o;
        if (reply) {
            webcp->handleHttpRequest(*it, *out);
            *reply = textOf(answer.get());
        } else {
            WebCPRequestContext context(it.get(), out.get());
            webcp->checkAuth(context);
            o.result = context.getAuthResult();
        }
        // The session and the authorisation are read before postProcess ends the request, and
        // copied by value so that the Outcome stays usable afterwards.
        Session* s = webcp->getSession();
        o.session = s != nullptr;
        if (s) {
            o.id = s->getId();
            o.login = s->value("login")->getString();
            o.eid = s->value("eid")->getString();
            o.authType = s->getAuthType();
            o.realm = s->getLogin().realm();
        }
        o.authorized = webcp->isAuthorized();
        webcp->postProcess(it.get(), out.get());
        return o;
    }

    Packet container(const std::vector<std::string>& types, const std::string& user = "",
                     const std::string& password = "") {
        Packet p;
        p.types = types;
        p.user = user;
        p.password = password;
        return p;
    }
    // Same as container() except for the server address, which makes the request one for the
    // administrator panel.
    Packet node(const std::vector<std::string>& types, const std::string& user = "", const std::string& password = "") {
        Packet p = container(types, user, password);
        p.serverAddr = kNodeAddress;
        return p;
    }

    boost::intrusive_ptr<WebCP> webcp;
};

// In the rows, 4 stands for a log-on by "none" or a restored ticket, 3 for one by credentials and
// 1 for a refusal. The first row carries a correct password but expects 4 with type 0, not 3 with
// type 11: "none" is listed first and wins before the password counts.
TEST_F(AuthDispatchTest, ContainerPanelOrder) {
    struct Case {
        const char* what;
        Packet packet;
        int result;
        int authType;
    } cases[] = {
        {"none comes first", container({"none", "veuser"}, "owner", kOwnerPassword), 4, 0},
        {"container user", container({"veuser"}, "owner", kOwnerPassword), 3, 11},
        {"hosting panel administrator", container({"veuser", "tolvaradmin"}, "o'hara", "pw-ohara"), 3, 3},
        {"wrong password", container({"veuser", "tolvaradmin"}, "owner", "p&w"), 1, -1},
        {"no credentials", container({"veuser", "tolvaradmin"}), 1, -1},
        {"allowed types of the other panel", container({"clusteruser", "registration"}, "ann", "pw"), 1, -1},
    };
    for (const Case& c : cases) {
        // Taken anew for each row, because the sessions of earlier successful rows are still open.
        const int before = openSessions();
        Outcome o = run(c.packet);
        EXPECT_EQ(c.result, o.result) << c.what;
        ASSERT_TRUE(o.session) << c.what << ": there is always a current session";
        EXPECT_EQ(kCt101, o.eid) << c.what;
        EXPECT_EQ(c.result >= 3, o.authorized) << c.what;
        // A refused row ends here: its session has an empty id, so there is no ticket to restore.
        if (c.result < 3) {
            EXPECT_EQ("", o.id) << c.what;
            EXPECT_EQ(before, openSessions()) << c.what << ": a refused log-on leaves no agent session";
            continue;
        }
        EXPECT_EQ(c.authType, o.authType) << c.what;
        EXPECT_EQ(before + 1, openSessions()) << c.what;
        // The new session is stored at once: its ticket restores it.
        Packet again = c.packet;
        again.ticket = o.id;
        // Without the password a restore can only come from the ticket. Rows that first gave 3 now
        // give 4.
        again.password.clear();
        Outcome restored = run(again);
        EXPECT_EQ(4, restored.result) << c.what;
        // The first row allows "none" and would give 4 even for a fresh log-on, so the equal id is
        // what proves that the ticket was restored.
        EXPECT_EQ(o.id, restored.id) << c.what;
        EXPECT_EQ(o.login, restored.login) << c.what;
        EXPECT_EQ(c.authType, restored.authType) << c.what;
    }
}

// Neither packet carries a ticket, so the same user with the same password logs on twice from
// scratch.
TEST_F(AuthDispatchTest, EveryLogOnGetsANewTicket) {
    Outcome first = run(container({"veuser"}, "owner", kOwnerPassword));
    Outcome second = run(container({"veuser"}, "owner", kOwnerPassword));
    ASSERT_EQ(3, first.result);
    ASSERT_EQ(3, second.result);
    EXPECT_NE(first.id, second.id);
}

TEST_F(AuthDispatchTest, UndeclaredOrUnreadableTypes) {
    makeOperator("<auth><type>clusteruser</type></auth>");
    // The right password does not help: the method is allowed by the request but not declared,
    // which gives -1 and not the 1 of an ordinary refusal.
    EXPECT_EQ(-1, run(container({"veuser"}, "owner", kOwnerPassword)).result)
        << "a type the request allows but the panel does not declare";
    Packet broken = container({"none"});
    broken.config = false;
    const int before = openSessions();
    Outcome o = run(broken);
    EXPECT_EQ(1, o.result) << "a request whose allowed types cannot be read allows none";
    EXPECT_EQ(before, openSessions());
    EXPECT_EQ(1, run(container({})).result) << "an empty access list allows nothing, not even none";
}

// Shows which realm wins for each user. The stylesheet session test below finds dan in kRealmM
// too, yet here he ends in kRealmD, so that realm is tried before the marked one.
TEST_F(AuthDispatchTest, AdministratorPanelRealmOrder) {
    struct Case {
        const char* user;
        const char* realm;
    } cases[] = {{"ann", kRealmA}, {"dan", kRealmD}, {"mia", kRealmM}, {"bea", kRealmB}};
    for (const Case& c : cases) {
        Outcome o = run(node({"clusteruser"}, c.user, "pw"));
        EXPECT_EQ(3, o.result) << c.user;
        EXPECT_EQ(guid(c.realm), o.realm) << c.user;
        EXPECT_EQ(4, o.authType);
        EXPECT_EQ(QXL::QXLEID::EID_INVALID.toString(), o.eid);
    }
    // Counted after the four log-ons above, so that only the two refused ones can change it. The
    // user rex gives -5, unlike the 1 of a wrong password.
    const int before = openSessions();
    EXPECT_EQ(-5, run(node({"clusteruser"}, "rex", "pw")).result);
    EXPECT_EQ(1, run(node({"clusteruser"}, "bea", "wrong")).result);
    EXPECT_EQ(before, openSessions()) << "refused log-ons leave no agent session";

    // The types and credentials are those of a container request; only the address differs. The
    // session's invalid eid shows that the operator settled on the node and not on ct101.
    Packet panel = container({"none", "veuser"}, "owner", kOwnerPassword);
    panel.serverAddr = kPanelAddress;
    Outcome own = run(panel);
    EXPECT_EQ(4, own.result) << "the panel's own environment is the node";
    EXPECT_EQ(QXL::QXLEID::EID_INVALID.toString(), own.eid);

    // No user or password is sent: the path alone decides. Under /core/register the method logs on
    // with 3, while /core/index gives 1.
    Packet reg = node({"registration"});
    reg.pathInfo = "/core/register/index";
    EXPECT_EQ(3, run(reg).result);
    reg.pathInfo = "/core/index";
    EXPECT_EQ(1, run(reg).result);
}

// Drops the configuration the fixture set, so the log-on has to obtain it. The check after it
// shows that the answer was also stored in the application object, where later requests find it.
TEST_F(AuthDispatchTest, AProcessWithoutTheAgentsConfigurationAsksForIt) {
    QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
    EXPECT_EQ(3, run(node({"clusteruser"}, "bea", "pw")).result) << "the agent names this node its own master";
    QXL::QXLEID known;
    EXPECT_EQ(0, QXCPApplication::instance().getQXLConfiguration().getEID(known));
    EXPECT_EQ(kNode, known.toString());
}

TEST_F(AuthDispatchTest, SlaveNodeRefusesAdministrators) {
    setMaster("77777777-0000-4000-8000-000000000007");
    // The accesser's running count of messages; the difference after the request shows how far it
    // got before being refused.
    const int sent = accesser->sent;
    // "none" comes first and would give 4 on a master node, as the stylesheet session test shows.
    // Here the slave check wins and gives -4.
    Outcome o = run(node({"none", "clusteruser"}, "bea", "pw"));
    EXPECT_EQ(-4, o.result);
    EXPECT_LE(accesser->sent - sent, 2) << "no realms asked for: only the own environment and the address";
    EXPECT_NE(std::string::npos, log.text().find("logon into WD on a slave node is prohibited")) << log.text();
}

// Uses the one ticket of this first log-on through several stages, so their order matters: the
// operator is swapped in between, and the last stage needs the agent to hold the session still.
TEST_F(AuthDispatchTest, Tickets) {
    Outcome user = run(container({"veuser"}, "owner", kOwnerPassword));
    ASSERT_EQ(3, user.result);

    // An unknown ticket goes on as a request without one.
    log.clear();
    Packet unknown = container({"none"});
    unknown.ticket = "no-such-ticket";
    Outcome o = run(unknown);
    EXPECT_EQ(4, o.result);
    EXPECT_NE("no-such-ticket", o.id);
    // The log shows only the last four characters, "cket", behind three stars, so a full ticket
    // does not appear in this line.
    EXPECT_NE(std::string::npos, log.text().find("checkAuth: ticket ***cket has expired")) << log.text();

    // A ticket of a method the request does not allow (nor "none").
    Packet other = container({"tolvaradmin"});
    // The ticket belongs to a veuser session and the request allows only tolvaradmin without
    // credentials, so neither the ticket nor a new log-on succeeds.
    other.ticket = user.id;
    Outcome refused = run(other);
    EXPECT_EQ(1, refused.result);
    EXPECT_EQ("", refused.id);

    // A ticket whose method is no longer declared for the panel: the
    // request is logged on anew.
    makeOperator("<auth><type>tolvaradmin</type></auth>");
    Packet undeclared = container({"none"});
    undeclared.ticket = user.id;
    Outcome anew = run(undeclared);
    // Here "none" is allowed, so the request still gets 4; the different id shows that it is a new
    // session and not the old one restored.
    EXPECT_EQ(4, anew.result);
    EXPECT_NE(user.id, anew.id);

    // An agent error while loading is fatal; the ticket is dropped.
    makeOperator(kAllMethods);
    Packet down = container({"veuser"});
    down.ticket = user.id;
    Msg request(parseXml(down.xml()));
    // The message type has to be set on the request itself, so this stage goes through the steps
    // of run() by hand, with no output iterator.
    request->setType(QXL::QXL_TYPE_AGENT_DOWN);
    std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/webcp/http_request")));
    webcp->preProcess(it.get(), nullptr);
    WebCPRequestContext context(it.get(), nullptr);
    webcp->checkAuth(context);
    EXPECT_EQ(-1, context.getAuthResult());
    EXPECT_EQ("", context.getRequest().ticket);
    webcp->postProcess(it.get(), nullptr);

    // Authentication only: a restored ticket answers 299.
    Packet only = container({"veuser"});
    only.ticket = user.id;
    only.authOnly = true;
    std::string reply;
    // The ticket still works after the agent error above: that error emptied it in the request's
    // context but did not end the agent's session.
    run(only, &reply);
    EXPECT_NE(std::string::npos, reply.find("299 TicketAuthOK")) << reply;
}

TEST_F(AuthDispatchTest, ContainerStatusCache) {
    Outcome user = run(container({"veuser"}, "owner", kOwnerPassword));
    ASSERT_EQ(3, user.result);
    Packet p = container({"veuser"});
    p.ticket = user.id;
    Msg request(parseXml(p.xml()));
    std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/webcp/http_request")));
    webcp->preProcess(it.get(), nullptr);
    WebCPRequestContext context(it.get(), nullptr);
    webcp->checkAuth(context);
    EXPECT_EQ(4, context.getAuthResult());
    // Filled with values that the checks below do not expect, so a match proves that getVEStatus
    // wrote them.
    std::string state = "x", transition = "y";
    // Without the agent's environment list nothing is cached.
    EXPECT_EQ(-1, webcp->getVEStatus(state, transition, false));
    // The ticket was restored with 4 and the request is still not authorised: for a container, the
    // log-on alone is not enough.
    EXPECT_FALSE(webcp->isAuthorized()) << "a container whose state cannot be had is not authorised";
    // Once both values are set, the same call that gave -1 succeeds, and the log line confirms
    // that it answered from the cache.
    webcp->setVEState("5");
    webcp->setVETransition("0");
    EXPECT_EQ(0, webcp->getVEStatus(state, transition, false));
    EXPECT_EQ("5", state);
    EXPECT_EQ("0", transition);
    EXPECT_NE(std::string::npos, log.text().find("status requested 5/0 cached")) << log.text();
    webcp->postProcess(it.get(), nullptr);
}

TEST_F(AuthDispatchTest, SessionsForStylesheets) {
    Outcome admin = run(node({"none", "clusteruser"}));
    ASSERT_EQ(4, admin.result);
    Packet p = node({"none", "clusteruser"});
    p.ticket = admin.id;
    Msg request(parseXml(p.xml()));
    std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/webcp/http_request")));
    webcp->preProcess(it.get(), nullptr);
    WebCPRequestContext context(it.get(), nullptr);
    // The operator keeps a pointer to this local context, so it is cleared below before the
    // context goes out of scope.
    webcp->currentRequest = &context;
    webcp->checkAuth(context);
    ASSERT_EQ(4, context.getAuthResult());

    QXL::QXLEID ct101;
    ct101.fromString(kCt101);
    // Takes a container and a user name but no password, and gives a session of type 11 with its
    // own id beside the administrator's.
    std::unique_ptr<Session> jn(webcp->create_jn_session(ct101, "owner"));
    ASSERT_TRUE(jn);
    EXPECT_EQ(11, jn->getAuthType());
    EXPECT_EQ(kCt101, jn->value("eid")->getString());
    EXPECT_NE(admin.id, jn->getId());

    std::unique_ptr<Session> wd(webcp->create_wd_session("dan", "pw"));
    ASSERT_TRUE(wd);
    EXPECT_EQ(guid(kRealmM), wd->getLogin().realm()) << "only the marked realm";
    // In the realm order test ann logs on with the same password through kRealmA, so it is the
    // restriction to the marked realm that refuses her here.
    EXPECT_FALSE(webcp->create_wd_session("ann", "pw")) << "ann is not in the marked realm";
    EXPECT_FALSE(webcp->create_wd_session("dan", "wrong"));
    webcp->currentRequest = nullptr;
    // The credentials are those that worked above; only currentRequest has changed.
    EXPECT_FALSE(webcp->create_wd_session("dan", "pw")) << "only within a request";
    webcp->postProcess(it.get(), nullptr);
}

// The container panel with single sign-on: ct101's identity provider is
// made at test time.
class SsoDispatchTest : public AuthDispatchTest {
protected:
    // Reads s_idp while the fixture is being built, which works because the suite's set-up runs
    // before the first fixture. If the key could not be made the certificate is left empty, and
    // SetUp() then fails the test.
    SsoDispatchTest()
        : AuthDispatchTest(withinCt101("<sso provider_id='" + std::string(saml_test::kProviderId) +
                                       "' enabled='true' acs_url='" + saml_test::kAcsUrl + "' idp_entity_id='" +
                                       saml_test::kIdpEntityId + "'>" +
                                       (s_idp->ok() ? s_idp->key().certificate : std::string()) + "</sso>")) {
        // Replaces the operator the base constructor made, because "sso" is not in kAllMethods.
        makeOperator(std::string(kAllMethods) + "<auth><type>sso</type></auth>");
    }
    static void SetUpTestSuite() { s_idp = new saml_test::IdentityProvider; }
    static void TearDownTestSuite() {
        delete s_idp;
        s_idp = nullptr;
    }
    // The check is here and not in the constructor because ASSERT macros return from the function,
    // which a constructor does not allow; a fatal failure here also skips the test's body.
    void SetUp() override { ASSERT_TRUE(s_idp->ok()) << "openssl could not make the identity provider's key"; }

    // The text goes into the packet as it is, so tests can pass something that is not Base64.
    // There are no credentials, so veuser cannot log on in place of the response.
    Packet withResponse(const std::string& base64) {
        Packet p = container({"sso", "veuser"});
        p.samlResponse = base64;
        return p;
    }

    static saml_test::IdentityProvider* s_idp;
};

saml_test::IdentityProvider* SsoDispatchTest::s_idp = nullptr;

TEST_F(SsoDispatchTest, SignedResponseLogsOnAndItsTicketPassesAuthenticationOnly) {
    using namespace saml_test;
    const std::string response = IdentityProvider::sign(responseXml(validFor("owner", agent.now)), s_idp->key());
    ASSERT_FALSE(response.empty());
    Outcome o = run(withResponse(QXL::Base64::encode(response)));
    EXPECT_EQ(3, o.result) << log.text();
    EXPECT_EQ(12, o.authType);
    EXPECT_EQ("owner", o.login);
    EXPECT_EQ(1, openSessions());

    // Carries the ticket but no response, so the 299 can only come from the restored single
    // sign-on session.
    Packet only = container({"sso", "veuser"});
    only.ticket = o.id;
    only.authOnly = true;
    std::string reply;
    run(only, &reply);
    EXPECT_NE(std::string::npos, reply.find("299 TicketAuthOK")) << reply;
}

// The first row fails while the packet is being read, the other two only with an agent code; the
// expected log line tells them apart. The outcome for the browser is the same.
TEST_F(SsoDispatchTest, ResponsesThatAreNotBase64OrNotXmlGetTheLoginPage) {
    const struct {
        const char* what;
        std::string field;
        const char* line;
    } cases[] = {
        {"not Base64", "!!not*base64!!", "http request packet contains wrongly encoded SAML token"},
        {"not XML", QXL::Base64::encode("\x01\xfe<samlp:Response"), "(SSO) Authentication failed with agent code 2802"},
        {"XML of no response", QXL::Base64::encode("<html/>"), "(SSO) Authentication failed with agent code 2802"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Outcome o = run(withResponse(c.field));
        EXPECT_EQ(1, o.result);
        EXPECT_EQ("", o.id);
        EXPECT_FALSE(o.authorized);
        EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        EXPECT_EQ(0, openSessions());
    }
}

// The identity provider posts its response from its own origin: that
// request logs on by the response alone, whatever else it carries (a
// ticket, a user's password, a panel's method that would log anybody on),
// and is refused like any other foreign post when the response logs nobody
// on, when the panel does not allow single sign-on, or when it is only an
// authentication check.
TEST_F(SsoDispatchTest, AResponsePostedFromAnotherOriginLogsOnByTheResponseAlone) {
    using namespace saml_test;
    Outcome first = run(container({"veuser"}, "owner", kOwnerPassword));
    ASSERT_EQ(3, first.result) << log.text();
    int responses = 0;
    auto response = [&](const IdpKey& key) {
        std::string xml = responseXml(validFor("owner", agent.now));
        const std::string id = "assertion-" + std::to_string(++responses) + "-of-test";
        // Gives each response an assertion id of its own, before signing because the signature
        // must cover it. The search text is 13 characters with its quotes; the new
        // 'assertion-1-of-test' does not contain it, since no quote follows the 1, so the loop
        // ends.
        for (size_t at; (at = xml.find("'assertion-1'")) != std::string::npos;) xml.replace(at, 13, "'" + id + "'");
        return QXL::Base64::encode(IdentityProvider::sign(xml, key, id));
    };
    const struct {
        const char* what;
        std::vector<std::string> types;
        bool otherKey;
        bool withTicket;
        bool authOnly;
        bool logsOn;
    } cases[] = {
        {"the response alone", {"sso"}, false, false, false, true},
        {"beside a ticket, a password and the method \"none\"", {"none", "veuser", "sso"}, false, true, false, true},
        {"a response of another key beside a ticket and a password", {"none", "veuser", "sso"}, true, true, false,
         false},
        {"a panel without single sign-on", {"veuser"}, false, false, false, false},
        {"an authentication check", {"veuser", "sso"}, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The right user and password are sent in every row, including the refused ones, so a
        // refusal shows that they were not used.
        Packet p = container(c.types, "owner", kOwnerPassword);
        p.samlResponse = response(c.otherKey ? s_idp->otherKey() : s_idp->key());
        p.origin = "https://idp.example";
        if (c.withTicket) p.ticket = first.id;
        p.authOnly = c.authOnly;
        const int before = openSessions();
        log.clear();
        std::string reply;
        Outcome o = run(p, &reply);
        if (c.logsOn) {
            // Type 12 is single sign-on. A log-on by "none" would leave 0 and one by password 11,
            // so this also shows that neither was taken.
            EXPECT_EQ(12, o.authType) << log.text();
            EXPECT_EQ("owner", o.login);
            EXPECT_NE(first.id, o.id);
            EXPECT_EQ(before + 1, openSessions());
        } else {
            EXPECT_NE(std::string::npos, log.text().find("refused, sent by another origin's page")) << log.text();
            EXPECT_EQ(before, openSessions());
            EXPECT_EQ(std::string::npos, reply.find("299 TicketAuthOK")) << reply;
            // A refused request may keep the ticket it came with, but must not end with a new
            // session's id.
            EXPECT_TRUE(o.id.empty() || o.id == first.id) << o.id;
        }
    }
}

}  // namespace
