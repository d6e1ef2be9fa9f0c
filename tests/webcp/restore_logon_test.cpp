// The password-restore log-ons against the stand-in agent served in
// process: which pairs of user name and e-mail address match a restore
// profile and whom a match names, that a request logs nobody on, and what
// every refusal logs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application.h"
#include "auth_method.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logon_fixture.h"
#include "restore_password_auth.h"
#include "session.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/agent_configuration.h"
#include "protocol/xml_message.h"

namespace {

using namespace agent_test;
using namespace logon_test;

// ct101's profile document: other settings beside the restore profiles, a
// profile without login and one without mail.
const char kProfiles[] =
    "<private name='qxcp-profile'><![CDATA[<profile><skin>default</skin>"
    "<profile login='Owner'><mail>owner@ct101.example.test</mail></profile>"
    "<profile login='guest'><mail>guest@ct101.example.test</mail></profile>"
    "<profile><mail>nobody@ct101.example.test</mail></profile>"
    "<profile login='nomail'/>"
    "<profile login='*'><mail>*</mail></profile>"
    "</profile>]]></private>";

// Builds the configuration of a method by parsing a small declaration. The type goes into the XML
// as it is, so it has to be free of markup. The text sits in a local string because parse is given
// a writable buffer.
QXCPAuthMethodConfig declaration(const std::string& type) {
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text = "<auth><type>" + type + "</type></auth>";
    EXPECT_EQ(0, message->parse(&text[0]));
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    QXCPAuthMethodConfig config;
    EXPECT_EQ(0, config.parse(it.get()));
    return config;
}

HttpRequest restoreForm(const std::string& user, const std::string& mail, bool restore = true) {
    HttpRequest request;
    // An empty user leaves the name untouched instead of setting it to an empty text; the case "no
    // name" depends on that.
    if (!user.empty()) request.login.name() = user;
    request.email = mail;
    request.noRestore = !restore;
    return request;
}

// The methods with their profile search in reach.
template <class Method>
struct Matcher : Method {
    using Method::Method;
    using Method::findProfile;
    using typename Method::Profile;
};

// Runs restore methods against the fixture's agent in two ways: logOn takes the whole path through
// the registry, while find calls only the profile search and shows whom it matched. The default
// fixture puts the restore profiles into ct101; a derived class can pass another one.
class RestoreLogonTest : public LogonTest {
protected:
    explicit RestoreLogonTest(const std::string& fixture = withinCt101(kProfiles))
        : LogonTest(fixture),
          access(new QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype>(accesser))),
          op(new TestOperator(access)) {}

    AuthResult logOn(const std::string& type, const HttpRequest& request, const char* realm, const char* container,
                     std::unique_ptr<Session>* session) {
        const QXCPAuthMethodConfig config = declaration(type);
        // The method is created from a pointer to the configuration, which is declared first and
        // therefore outlives the method held here.
        QXCPAuthMethodSP method = QXCPAuthMethodRegistry::instance().createMethod(&config);
        EXPECT_TRUE(method) << type;
        // An ASSERT cannot be used in a function that returns a value, so the failure is reported
        // above and the function left here. -100 is unlike the results the tests expect (-1 and
        // 1).
        if (!method) return -100;
        Session* out = nullptr;
        QXL::QXLEID env;
        // Without a container the environment stays as constructed, which is how the tests ask for
        // the node.
        if (container) env = guid(container);
        AuthResult result = method->log_on(op.get(), request, guid(realm), env, &out);
        // The caller's pointer takes over the session. A null one also replaces, and so frees,
        // whatever an earlier call left there.
        session->reset(out);
        return result;
    }

    // The profile search of the method `Method` of that type; 3 and the
    // profile's user and address for a match.
    template <class Method>
    AuthResult find(const std::string& type, const HttpRequest& request, const char* container,
                    typename Matcher<Method>::Profile* found) {
        const QXCPAuthMethodConfig config = declaration(type);
        // The template argument picks the class and the type only the declaration, so both have to
        // name the same method. Matcher opens up findProfile, which is called directly, without
        // log_on.
        Matcher<Method> method(&config);
        QXL::QXLEID env;
        if (container) env = guid(container);
        return method.findProfile(op.get(), request, env, found);
    }

    int storedLinks() {
        // Counted in the agent's own store, so the check does not depend on what the log-on
        // returned or logged.
        qxagent::Statement count(agent.store->db(), "SELECT count(*) FROM restore_tokens");
        return count.step() == SQLITE_ROW ? static_cast<int>(count.columnInt(0)) : -1;
    }

    // Declared before the operator because members are initialised in the order of declaration and
    // the operator is built from it.
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<TestOperator> op;
};

TEST_F(RestoreLogonTest, ContainerProfileMatchesNameWithoutCaseAndMailExactly) {
    // The mail of the profile "Owner". The cases vary one side of the pair at a time: "OWNER" with
    // this address still matches, while the right name with the address in capitals does not.
    // Wildcards, brackets and backslashes in the form are ordinary characters that find no
    // profile.
    const std::string mail = "owner@ct101.example.test";
    const struct {
        const char* what;
        HttpRequest request;
        const char* container;
        AuthResult result;
        const char* line;  // logged on the way, or ""
    } cases[] = {
        {"profile's name", restoreForm("Owner", mail), kCt101, 3, ""},
        {"name in another case", restoreForm("OWNER", mail), kCt101, 3, ""},
        {"mail in another case", restoreForm("owner", "OWNER@ct101.example.test"), kCt101, 1, ""},
        {"another user's mail", restoreForm("owner", "guest@ct101.example.test"), kCt101, 1, ""},
        {"profile without mail", restoreForm("nomail", "x"), kCt101, 1, ""},
        {"wildcard name", restoreForm("*", mail), kCt101, 1, ""},
        {"wildcard mail", restoreForm("owner", "*"), kCt101, 1, ""},
        {"filter syntax", restoreForm("owner)(", mail), kCt101, 1, ""},
        {"backslash", restoreForm("\\", "\\"), kCt101, 1, ""},
        {"container without profiles", restoreForm("owner", mail), kCt102, 1, "QXACall::getPrivate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // New for each case, so a match cannot be read from what an earlier case filled in.
        Matcher<RestorePasswordAuth>::Profile found;
        EXPECT_EQ(c.result, find<RestorePasswordAuth>("restorepassword", c.request, c.container, &found)) << log.text();
        // Only ct102 expects a line: it has no stored profile document, and the failed read is
        // logged while the result remains 1, the same as for a pair that does not match.
        if (*c.line) {
            EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        }
        if (c.result != 3) continue;
        // The profile's own name, of ct101's users; its address.
        EXPECT_EQ("Owner", found.user.name().get());
        // The form carries no domain, so this one comes from the container that was searched. It
        // makes the match name ct101's user and no namesake elsewhere.
        EXPECT_EQ(kCt101, found.user.domain().get());
        EXPECT_EQ(mail, found.mail);
    }
}

// A restore request is answered 1 whether or not its pair matched, and
// leaves no session behind; only a match (of a profile naming one of the
// container's users) stores a link, and what is no restore request for
// this panel makes none either.
TEST_F(RestoreLogonTest, ARestoreRequestLogsNobodyOn) {
    const std::string mail = "owner@ct101.example.test";
    const struct {
        const char* what;
        HttpRequest request;
        const char* container;
        int links;  // restore links made
    } cases[] = {
        {"a match", restoreForm("guest", "guest@ct101.example.test"), kCt101, 1},
        {"no match", restoreForm("guest", mail), kCt101, 0},
        {"no restore asked", restoreForm("owner", mail, false), kCt101, 0},
        {"the node", restoreForm("owner", mail), nullptr, 0},
        {"no mail", restoreForm("owner", ""), kCt101, 0},
        {"no name", restoreForm("", mail), kCt101, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both counts are taken anew because the store lives through all the cases. The first case
        // leaves one link behind, and the later ones then have to find one before and one after.
        const int sessions = openSessions();
        const int links = storedLinks();
        std::unique_ptr<Session> session;
        // The result is 1 in all six cases, so only the number of stored links tells the match
        // from the rest.
        EXPECT_EQ(1, logOn("restorepassword", c.request, kContainers, c.container, &session)) << log.text();
        EXPECT_FALSE(session);
        EXPECT_EQ(sessions, openSessions());
        EXPECT_EQ(links + c.links, storedLinks());
    }
}

// Restore profiles in the directory below the builtin realm B ("dc=n"),
// and one outside it.
const char kDirectoryProfiles[] =
    "<dir_entry dn='cn=jdoe,cn=UserAuthProfiles,cn=qxcp,dc=n'><attribute name='userLogin'>jdoe</attribute>"
    "<attribute name='mail'>jdoe@example.com</attribute>"
    "<attribute name='userRealm'>3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24</attribute></dir_entry>"
    "<dir_entry dn='cn=mia,cn=UserAuthProfiles,cn=qxcp,dc=n'><attribute name='userLogin'>mia</attribute>"
    "<attribute name='mail'>mia@example.com</attribute></dir_entry>"
    "<dir_entry dn='cn=bad,cn=UserAuthProfiles,cn=qxcp,dc=n'><attribute name='userLogin'>bad</attribute>"
    "<attribute name='mail'>bad@example.com</attribute><attribute name='userRealm'>no-guid</attribute></dir_entry>"
    "<dir_entry dn='cn=out,cn=Elsewhere,dc=n'><attribute name='userLogin'>out</attribute>"
    "<attribute name='mail'>out@example.com</attribute></dir_entry>";

std::string withDirectoryProfiles() {
    std::string text = kFixture;
    // Inserted before the last closing tag, which makes the entries children of the agent element,
    // beside its realms and users.
    return text.insert(text.rfind("</agent>"), kDirectoryProfiles);
}

class DirectoryRestoreTest : public RestoreLogonTest {
protected:
    DirectoryRestoreTest() : RestoreLogonTest(withDirectoryProfiles()) {}
    // The configuration belongs to the one application instance of the process, so an empty one is
    // put back for the tests that run later.
    ~DirectoryRestoreTest() override { QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration()); }

    // The agent's configuration (builtin realm, this node), as the daemon
    // hands it to the panel's processes.
    void SetUp() override {
        // Builds the query by hand: each newChild also steps into the new element, which nests
        // them as data, system, get_config.
        QXL::auto_destroy<QXL::QXLMessage> query(new QXL::QXLBinary);
        ASSERT_EQ(0, query->create("packet"));
        query->setVersion(QXL::QXL_PROTOCOL_VERSION);
        query->setID("0");
        query->setOrigin("servconn");
        std::unique_ptr<QXL::QXLMessageIterator> at(query->newIterator());
        ASSERT_EQ(0, at->newChild(QXL::elementId("data")));
        ASSERT_EQ(0, at->newChild(QXL::elementId("system")));
        ASSERT_EQ(0, at->newChild(QXL::elementId("get_config")));
        // The service takes over the query, hence release(); the one reply is owned by the Msg
        // below.
        std::vector<QXL::QXLMessage*> replies = agent.service->handle(query.release(), "conn1");
        ASSERT_EQ(1u, replies.size());
        Msg reply(replies[0]);
        std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
        ASSERT_EQ(0, it->seek(QXL::elementId("data")));
        QXL::QXLConfiguration conf;
        ASSERT_EQ(0, it->getObj(conf, QXL::QXLConfiguration::eventTag));
        QXCPApplication::instance().setQXLConfiguration(conf);
        // The restore base is the fixed part followed by the base DN of the builtin realm, "dc=n"
        // in the fixture. Checked here because the tests below would find nothing with any other
        // base.
        ASSERT_EQ("cn=UserAuthProfiles,cn=qxcp,dc=n", restore_auth_base());
    }
};

TEST_F(DirectoryRestoreTest, ProfileEntryMatchesOnlyItsOwnNameAndMail) {
    // The hostile-looking forms are chosen to match if taken literally as filter text:
    // "jdoe)(mail=*" with "*" would read (&(userLogin=jdoe)(mail=*)(mail=*)) and find jdoe. The
    // name with the NUL is five bytes long and would equal "jdoe" if it were cut at the zero byte.
    const struct {
        const char* what;
        HttpRequest request;
        AuthResult result;
        const char* realm;  // of the profile's user
        const char* line;   // logged on the way, or ""
    } cases[] = {
        {"profile with a realm", restoreForm("jdoe", "jdoe@example.com"), 3, kRealmM, ""},
        {"profile without a realm", restoreForm("mia", "mia@example.com"), 3, "", ""},
        {"another user's mail", restoreForm("jdoe", "mia@example.com"), 1, nullptr, ""},
        {"realm that is no GUID", restoreForm("bad", "bad@example.com"), 1, nullptr, "QXLGUID::fromString has failed."},
        {"entry outside the restore base", restoreForm("out", "out@example.com"), 1, nullptr, ""},
        {"wildcards", restoreForm("*", "*"), 1, nullptr, ""},
        {"wildcard name", restoreForm("*", "jdoe@example.com"), 1, nullptr, ""},
        {"filter syntax in the name", restoreForm("jdoe)(mail=*", "*"), 1, nullptr, ""},
        {"closing and opening", restoreForm(")(", ")("), 1, nullptr, ""},
        {"backslash", restoreForm("\\", "\\"), 1, nullptr, ""},
        {"NUL in the name", restoreForm(std::string("jdoe\0", 5), "jdoe@example.com"), 1, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Matcher<RestoreAuthMPasswordAuth>::Profile found;
        EXPECT_EQ(c.result, find<RestoreAuthMPasswordAuth>("restoreauthmpassword", c.request, nullptr, &found))
            << log.text();
        // A refusal has to come from a search that ran and found nothing, not from a filter the
        // directory could not parse.
        EXPECT_EQ(std::string::npos, log.text().find("QXLDirMAgent::search has failed.")) << log.text();
        if (*c.line) {
            EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        }
        // The refused cases have a null realm, so leaving here is also what keeps the comparison
        // below from reading through it.
        if (c.result != 3) continue;
        EXPECT_EQ(c.request.login.name().get(), found.user.name().get());
        // An empty text stands for a realm that was not set. Neither the form nor mia's entry
        // names one, so the default GUID is expected.
        EXPECT_EQ(*c.realm ? guid(c.realm) : QXL::QXLGUID(), found.user.realm());
        EXPECT_EQ(c.request.email, found.mail);
    }
}

// An entry without "userRealm" leaves the request's own realm and domain in
// place: the link goes to the user of that realm ("mia" of M, not the
// node's "mia" that a log-on name without a realm finds first). An entry's
// realm replaces the request's.
TEST_F(DirectoryRestoreTest, AnEntryWithoutRealmKeepsTheRequestsRealmAndDomain) {
    // The entry of "mia" has no "userRealm", so the values set here have to come out of the search
    // unchanged.
    HttpRequest request = restoreForm("mia", "mia@example.com");
    request.login.realm() = guid(kRealmM);
    request.login.domain() = std::string("corp");
    Matcher<RestoreAuthMPasswordAuth>::Profile found;
    ASSERT_EQ(3, find<RestoreAuthMPasswordAuth>("restoreauthmpassword", request, nullptr, &found)) << log.text();
    EXPECT_EQ("mia", found.user.name().get());
    EXPECT_EQ(guid(kRealmM), found.user.realm());
    ASSERT_TRUE(found.user.domain().isSpecified());
    EXPECT_EQ("corp", found.user.domain().get());

    // The opposite case: the request names realm A, but jdoe's entry names M, and the entry wins.
    HttpRequest withRealm = restoreForm("jdoe", "jdoe@example.com");
    withRealm.login.realm() = guid(kRealmA);
    ASSERT_EQ(3, find<RestoreAuthMPasswordAuth>("restoreauthmpassword", withRealm, nullptr, &found)) << log.text();
    EXPECT_EQ(guid(kRealmM), found.user.realm());

    // The whole restore: the one link made is M's mia's.
    request.login.domain().specify(false);
    std::unique_ptr<Session> session;
    // The user "mia" exists in both B and M with the same permission, so only the realm of the
    // request decides which of them gets the link.
    EXPECT_EQ(1, logOn("restoreauthmpassword", request, kRealmM, nullptr, &session)) << log.text();
    // Joins the stored link to its user, which shows the account it was really made for. The last
    // step has to return no further row, so there is exactly one link.
    qxagent::Statement linked(agent.store->db(),
                              "SELECT users.name, users.realm FROM restore_tokens JOIN users ON users.id = user_id");
    ASSERT_EQ(SQLITE_ROW, linked.step()) << log.text();
    EXPECT_EQ("mia", linked.columnText(0));
    EXPECT_EQ(kRealmM, linked.columnText(1));
    EXPECT_NE(SQLITE_ROW, linked.step());
}

// Goes through three configurations that lack something different. A missing base is an ordinary
// refusal, 1; a missing builtin realm, or one the agent does not have, is an error, -1.
TEST_F(DirectoryRestoreTest, RefusesWithoutBuiltinRealmOrBase) {
    const HttpRequest request = restoreForm("jdoe", "jdoe@example.com");
    std::unique_ptr<Session> session;
    // A builtin realm without a base DN: no search runs at all.
    QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration(parseXml(
        std::string("<packet><data><authm><settings><builtin_realm>") + kRealmB +
        "</builtin_realm></settings></authm></data></packet>")));
    EXPECT_EQ("", restore_auth_base());
    EXPECT_EQ(1, logOn("restoreauthmpassword", request, kRealmB, nullptr, &session));
    EXPECT_NE(std::string::npos, log.text().find("no restore base")) << log.text();

    log.clear();
    // An empty configuration names no builtin realm, so the method already fails when it asks for
    // the id.
    QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
    EXPECT_EQ(-1, logOn("restoreauthmpassword", request, kRealmB, nullptr, &session));
    EXPECT_NE(std::string::npos, log.text().find("QXLConfiguration::getBuiltinRealmId has failed.")) << log.text();

    log.clear();
    // Like the first configuration, this one has no base DN, yet the result is -1: the directory
    // is initialised for the realm before the missing base can end the attempt.
    QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration(parseXml(
        "<packet><data><authm><settings><builtin_realm>99999999-0000-4000-8000-000000000009</builtin_realm>"
        "</settings></authm></data></packet>")));
    EXPECT_EQ(-1, logOn("restoreauthmpassword", request, kRealmB, nullptr, &session));
    EXPECT_NE(std::string::npos, log.text().find("QXLDirMAgent::initialize has failed.")) << log.text();
    EXPECT_FALSE(session);
    // None of the three attempts opened a session with the agent, even though jdoe and the address
    // belong together.
    EXPECT_EQ(0, openSessions());
}

// The filter is built from the form alone, so no agent is needed. Each special character becomes a
// backslash and its two hex digits: "a)(b" turns into a\29\28b, and the backslash itself into \5c.
TEST(RestoreAuthFilter, EscapesEveryFilterCharacterOfTheForm) {
    const struct {
        // The user is a std::string so that a case can hold a NUL: "x", zero byte, "y" has length
        // 3 and becomes x\00y. An empty mail still yields its clause, "(mail=)".
        std::string user, mail, filter;
    } cases[] = {
        {"jdoe", "jdoe@example.com", "(&(userLogin=jdoe)(mail=jdoe@example.com))"},
        {"*", "*", "(&(userLogin=\\2a)(mail=\\2a))"},
        {"a)(b", "(\\)", "(&(userLogin=a\\29\\28b)(mail=\\28\\5c\\29))"},
        {std::string("x\0y", 3), "", "(&(userLogin=x\\00y)(mail=))"},
    };
    for (const auto& c : cases) {
        HttpRequest request = restoreForm(c.user, c.mail);
        EXPECT_EQ(c.filter, restore_auth_filter(request)) << c.user;
    }
}

}  // namespace
