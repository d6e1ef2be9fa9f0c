// The log-on methods against the stand-in agent served in process: each
// branch of the container user, directory realm, registration and trusted
// log-ons, what the new session holds, and which agent sessions stay open.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QXACall.h"
#include "auth_method.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logon_fixture.h"
#include "realm_auth.h"
#include "session.h"
#include "ve_user_auth.h"
#include "protocol/xml_message.h"

namespace {

using namespace agent_test;
using namespace logon_test;

const char* const kDirectory = kRealmM;
const char* const kNodeRealm = kRealmB;

// The declaration of one type, as the operator keeps it.
QXCPAuthMethodConfig declaration(const std::string& type, const std::string& users = "") {
    // The users argument is raw XML placed after the type, such as "<user>jdoe</user>". The
    // message ends with this function, so the returned declaration relies on copies keeping their
    // configuration.
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text = "<auth><type>" + type + "</type>" + users + "</auth>";
    EXPECT_EQ(0, message->parse(&text[0]));
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    QXCPAuthMethodConfig config;
    EXPECT_EQ(0, config.parse(it.get())) << type;
    return config;
}

// An empty name or a null domain leaves that part of the login untouched instead of setting it to
// an empty string. The password is assigned in either case.
HttpRequest form(const std::string& user, const std::string& password, const char* domain = nullptr) {
    HttpRequest request;
    if (!user.empty()) request.login.name() = user;
    if (domain) request.login.domain() = domain;
    request.password = password;
    return request;
}

class AuthMethodsTest : public LogonTest {
protected:
    AuthMethodsTest()
        : access(new QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype>(accesser))),
          op(new TestOperator(access)) {}

    // Runs the method of that declaration; the result and the new session.
    AuthResult logOn(const QXCPAuthMethodConfig& config, const HttpRequest& request, const char* realm,
                     const char* container, std::unique_ptr<Session>* session) {
        // The method keeps a pointer to config, so config must live through log_on(); it belongs
        // to the caller while the method is local, which gives the right order.
        QXCPAuthMethodSP method = QXCPAuthMethodRegistry::instance().createMethod(&config);
        EXPECT_TRUE(method) << config.getTypeName();
        // This function returns a value, so gtest's fatal ASSERT macros cannot be used in it. The
        // explicit return prevents a call through an empty pointer, and -100 is none of the result
        // codes the tests expect.
        if (!method) return -100;
        Session* out = nullptr;
        // Without a container the id stays default-constructed, which is how a log-on to the node
        // itself is asked for.
        QXL::QXLEID env;
        if (container) env = guid(container);
        AuthResult result = method->log_on(op.get(), request, guid(realm), env, &out);
        // Takes ownership of the new session. When the log-on was refused, out is still null and
        // the reset also drops a session left from an earlier call, so callers may reuse one
        // pointer.
        session->reset(out);
        return result;
    }

    // Must stay declared before op, whose initializer uses it.
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<TestOperator> op;
};

// Two of the ten rows succeed. The users "owner" and "o'hara" mirror each other: each passes with
// one type and is refused with the other, although the password is right. The refusals share
// result 1, whether the cause is the password, the membership, the container or a missing name.
// The apostrophe in "o'hara" also has to survive the trip to the agent.
TEST_F(AuthMethodsTest, ContainerUserByTypeAndToken) {
    const QXCPAuthMethodConfig veuser = declaration("veuser"), hosting = declaration("tolvaradmin");
    struct Case {
        const QXCPAuthMethodConfig* config;
        std::string user, password;
        const char* container;
        AuthResult result;
    } cases[] = {
        {&veuser, "owner", kOwnerPassword, kCt101, 3},
        {&hosting, "owner", kOwnerPassword, kCt101, 1},  // no administrator mark
        {&hosting, "o'hara", "pw-ohara", kCt101, 3},
        {&veuser, "o'hara", "pw-ohara", kCt101, 1},  // no well-known SID 9
        {&veuser, "guest", "pw-guest", kCt101, 1},   // not a member of the container
        {&veuser, "owner", "wrong", kCt101, 1},
        {&veuser, "owner", "", kCt101, 1},
        {&veuser, "owner", kOwnerPassword, kCt102, 1},  // another container's user
        {&veuser, "owner", kOwnerPassword, nullptr, 1}, // the node
        {&veuser, "", kOwnerPassword, kCt101, 1},
    };
    for (const Case& c : cases) {
        // Counted for each row, so that a session opened on the way to a refusal and left behind
        // shows up at the row that caused it.
        const int before = openSessions();
        std::unique_ptr<Session> session;
        EXPECT_EQ(c.result, logOn(*c.config, form(c.user, c.password, "typed.domain"), kContainers, c.container,
                                  &session))
            << c.config->getTypeName() << " " << c.user << " " << c.password;
        EXPECT_EQ(c.result == 3, static_cast<bool>(session));
        if (!session) {
            EXPECT_EQ(before, openSessions()) << "a refused log-on leaves no agent session: " << c.user;
            continue;
        }
        EXPECT_TRUE(alive(session->getId()));
        // The session carries the id of the declared type, the same 11 and 3 that the registry
        // gives for "veuser" and "tolvaradmin".
        EXPECT_EQ(c.config == &veuser ? 11 : 3, session->getAuthType());
        EXPECT_EQ(c.user, session->value("login")->getString());
        EXPECT_EQ(kCt101, session->value("eid")->getString());
        // The form sent "typed.domain" in each row, so this also proves that the typed domain is
        // replaced by the container's id.
        EXPECT_EQ(kCt101, session->getLogin().domain().get()) << "the agent sees the container as domain";
        EXPECT_EQ(guid(kContainers), session->getLogin().realm());
        EXPECT_FALSE(session->getToken().empty());
    }
}

// Derives a container user's session from a session that already exists. The form's password is
// empty, so the existing session is what vouches for the request, in contrast to the password rows
// above.
TEST_F(AuthMethodsTest, SessionDerivedFromAnotherKeepsItsValues) {
    std::unique_ptr<Session> admin;
    ASSERT_EQ(4, logOn(declaration("none"), form("", ""), kNodeRealm, nullptr, &admin));
    admin->value("active_locale")->setString("de_DE");
    admin->value("/ub:skin")->setString("blue");

    const QXCPAuthMethodConfig config = declaration("veuser");
    // Built directly because the test calls the log_on() that takes a source session. The
    // declaration is a named variable since the method is given its address.
    VEuserAuth method(&config);
    Session* derived = nullptr;
    ASSERT_EQ(3, method.log_on(op.get(), form("owner", ""), guid(kNodeRealm), guid(kCt101), admin.get(), &derived));
    std::unique_ptr<Session> owned(derived);
    // The derived session is a new one with its own id. The login, container and type are its own,
    // while the locale and the skin set on the source are carried over.
    EXPECT_NE(admin->getId(), derived->getId());
    EXPECT_TRUE(alive(derived->getId()));
    EXPECT_EQ(11, derived->getAuthType());
    EXPECT_EQ("owner", derived->value("login")->getString());
    EXPECT_EQ(kCt101, derived->value("eid")->getString());
    EXPECT_EQ("de_DE", derived->getLocale());
    EXPECT_EQ("blue", derived->value("/ub:skin")->getString());

    // A source session whose id the agent does not know gives an ordinary refusal, 1, and leaves
    // the output pointer null, so there is nothing to delete.
    Session gone;
    gone.setId("no-such-ticket");
    Session* none = nullptr;
    EXPECT_EQ(1, method.log_on(op.get(), form("owner", ""), guid(kNodeRealm), guid(kCt101), &gone, &none));
    EXPECT_EQ(nullptr, none);
}

// Refusals come in three kinds. An unlisted or empty name gives 1 without contacting the agent, a
// wrong password gives 1 with a log line, and "jroe" with "pw-jroe" gives -5 with a different
// line. A row with result 1 and no line is therefore also checked for an unchanged count of sent
// messages.
TEST_F(AuthMethodsTest, DirectoryUser) {
    const QXCPAuthMethodConfig anyone = declaration("clusteruser");
    const QXCPAuthMethodConfig listed = declaration("clusteruser", "<user>jdoe</user><user>jroe</user>");
    struct Case {
        const QXCPAuthMethodConfig* config;
        HttpRequest request;
        AuthResult result;
        const char* line;
    } cases[] = {
        {&anyone, form("jdoe", "pw-jdoe"), 3, nullptr},
        {&listed, form("jdoe", "pw-jdoe"), 3, nullptr},
        {&listed, form("amy", "pw-amy", "example.com"), 1, nullptr},  // not listed: no agent call
        {&anyone, form("amy", "pw-amy", "example.com"), 3, nullptr},  // joined again on the retry
        {&anyone, form("jdoe", "wrong"), 1, "failed to log on directory user jdoe"},
        {&anyone, form("jdoe", "wrong", "example.com"), 1, "failed to log on directory user jdoe@example.com"},
        {&anyone, form("jroe", "pw-jroe"), -5, "user jroe is not authorized to log in"},
        {&anyone, form("", "pw-jdoe"), 1, nullptr},
    };
    for (Case& c : cases) {
        // Cleared for each row, so that a line found below was written by this log-on and not by
        // an earlier one.
        log.clear();
        const int before = openSessions();
        const int sentBefore = accesser->sent;
        std::unique_ptr<Session> session;
        EXPECT_EQ(c.result, logOn(*c.config, c.request, kDirectory, kCt101, &session)) << c.request.login.name().get();
        if (c.line) {
            EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        } else if (c.result == 1) {
            EXPECT_EQ(sentBefore, accesser->sent) << "refused before any agent call";
        }
        if (!session) {
            // This also covers the -5 row: a user turned down for lack of authorization must not
            // leave an agent session open.
            EXPECT_EQ(before, openSessions()) << c.request.login.name().get();
            continue;
        }
        EXPECT_TRUE(alive(session->getId()));
        EXPECT_EQ(4, session->getAuthType());
        // The call passed container 101, yet the session names no environment: for this type the
        // container argument does not reach the session.
        EXPECT_EQ(QXL::QXLEID::EID_INVALID, session->getEid()) << "always the node's session";
        EXPECT_EQ(guid(kDirectory), session->getLogin().realm());
    }
}

// The registration log-on takes a name with an empty password, and the path decides. The same
// request is refused for "/core/register/other" and accepted for "/core/register/index".
TEST_F(AuthMethodsTest, RegistrationAndTrustedLogOn) {
    const QXCPAuthMethodConfig registration = declaration("registration"), none = declaration("none");
    HttpRequest request = form("newbie", "");
    request.pathInfo = "/core/register/other";
    std::unique_ptr<Session> session;
    const int before = openSessions();
    EXPECT_EQ(1, logOn(registration, request, kNodeRealm, nullptr, &session));
    EXPECT_EQ(before, openSessions());
    request.pathInfo = "/core/register/index";
    ASSERT_EQ(3, logOn(registration, request, kNodeRealm, nullptr, &session));
    EXPECT_EQ(7, session->getAuthType());
    EXPECT_EQ("newbie", session->value("login")->getString()) << "the name the request gave, not the system's";
    EXPECT_TRUE(alive(session->getId()));
    // The count was taken before the refused attempt, so the difference of one covers both calls:
    // neither the refusal nor any helper session used on the way may remain.
    EXPECT_EQ(before + 1, openSessions()) << "only the new session stays open";

    ASSERT_EQ(4, logOn(none, form("", ""), kNodeRealm, kCt101, &session)) << "none turns 3 into 4";
    EXPECT_EQ(0, session->getAuthType());
    EXPECT_EQ(kCt101, session->value("eid")->getString());

    // A failing agent passes through unchanged: 1 and -1 stay.
    access->setAgentAvailable(false);
    // The 3-to-4 change applies to success only. The error must come back as -1, and the pointer
    // that held the previous session must be empty afterwards.
    EXPECT_EQ(-1, logOn(none, form("", ""), kNodeRealm, nullptr, &session));
    EXPECT_EQ(nullptr, session.get());
    EXPECT_NE(std::string::npos, log.text().find("QXLSystemAgent::generatePass")) << log.text();
}

}  // namespace
