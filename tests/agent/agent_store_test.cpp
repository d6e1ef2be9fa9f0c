// The agent's state: fixtures load whole or not at all, passwords are kept
// only as salted hashes, and what belongs to connections does not outlive
// the process.
#include "agent_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "fixture.h"
#include "password_hash.h"
#include "protocol/base64.h"
#include "sdk/security_records.h"
#include "support/test_support.h"

using qxagent::AgentStore;

namespace {

// Uses EXPECT because ASSERT macros need a function that returns void. A failed open is reported
// with the store's own error text, and the null pointer still goes back to the caller.
std::unique_ptr<AgentStore> openStore(const std::string& path) {
    std::string error;
    std::unique_ptr<AgentStore> store = AgentStore::open(path, &error);
    EXPECT_TRUE(store) << error;
    return store;
}

// QXCP_SOURCE_DIR is joined to the path as a string literal at compile time, so the fixture is
// found whatever directory the test runs in.
TEST(AgentStoreTest, DemoFixtureSeedsNodesRealmsAndUsers) {
    std::unique_ptr<AgentStore> store = openStore(":memory:");
    std::string error;
    ASSERT_EQ(0, qxagent::loadFixtureFile(*store, QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml", &error)) << error;

    std::vector<qxagent::NodeRecord> nodes = store->nodes();
    // The indexing below relies on this exact count, hence ASSERT. The four are one "hn" node,
    // which nodes() must return first, and three "ct" nodes whose parent it is.
    ASSERT_EQ(4u, nodes.size());
    EXPECT_EQ("node1", nodes[0].name);
    EXPECT_EQ("hn", nodes[0].type);
    EXPECT_EQ(nodes[0].eid, store->hardwareNode());
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[0].eid, nodes[i].parent);
        EXPECT_EQ("ct", nodes[i].type);
    }
    EXPECT_EQ("5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a", store->builtinRealm());

    qxagent::UserRecord admin, web;
    // The arguments after the name are the domain, the realm and the password. With both scopes
    // empty the administrator is still found; webmaster below is looked up by its container's
    // domain, and jdoe by its realm.
    EXPECT_EQ(0, store->authenticate("admin", "", "", "demo-admin", &admin));
    EXPECT_EQ(std::vector<std::string>{"administrator"}, admin.roles);
    // The SID is held as raw bytes in a string, not as printable text, so its size is the binary
    // length.
    EXPECT_EQ(16u, admin.sid.size());
    EXPECT_EQ(0, store->authenticate("webmaster", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01", "", "demo-webmaster", &web));
    EXPECT_NE(admin.sid, web.sid);
    EXPECT_EQ(1u, store->vocabularies(nodes[0].eid).size());

    // What the panel's calls ask for: the container's owner, its addresses,
    // the redirect ports and its single sign-on.
    // The owner of ct101: its administrators' group and the container
    // users' well-known group; its own SID names the hosting panel's
    // administrator there.
    QXL::QXLEID ct101;
    ASSERT_EQ(0, ct101.fromString(web.domain));
    // Group SIDs in a UserRecord are raw byte strings too, so the expected SIDs are turned into
    // the same form before they are compared.
    auto bytes = [](const QXL::QXLSID& sid) { return std::string(sid.getBytes().begin(), sid.getBytes().end()); };
    // Vectors compare element by element, so the order counts as well: the well-known group comes
    // first, then the role group of ct101.
    EXPECT_EQ((std::vector<std::string>{bytes(QXL::QXLSID::createWellKnownSID(9)),
                                        bytes(QXL::QXLLocalSID(0, QXL::QXLLocalSID::ENV_ROLE, ct101).getSID())}),
              web.groups);
    // The SID is decoded rather than compared as bytes: its 16 bytes must parse back into a local
    // SID that carries both the principal type and the container's eid.
    QXL::QXLLocalSID own;
    ASSERT_EQ(0, QXL::QXLLocalSID::fromSID(QXL::QXLSID(std::vector<unsigned char>(web.sid.begin(), web.sid.end())),
                                           &own));
    EXPECT_EQ(QXL::QXLLocalSID::HOSTING_ADMIN, own.getPrincipalType());
    EXPECT_EQ(ct101, own.getEID());
    qxagent::UserRecord directoryUser;
    EXPECT_EQ(0, store->authenticate("jdoe", "", "3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24", "demo-jdoe", &directoryUser));
    // A user of the directory realm has no container behind it, so no groups are derived for it.
    EXPECT_TRUE(directoryUser.groups.empty());
    EXPECT_EQ("3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24", store->setting("marked_realm"));
    EXPECT_EQ(web.domain, store->envOfAddress("192.0.2.101"));
    EXPECT_EQ(web.domain, store->envOfAddress("2001:db8::101"));
    // The demo's web server serves ct101's panel on this address.
    EXPECT_EQ(web.domain, store->envOfAddress("127.0.0.101"));
    // The order of the pairs is part of the expectation, as is the type of the port, which the
    // store returns as a number.
    const std::vector<std::pair<std::string, int> > redirects{{"qxjn", 4643}, {"qxjn-tolvar", 8443}};
    EXPECT_EQ(redirects, store->redirectServices());
    EXPECT_TRUE(store->permitted("Log in to Kelvora Fleetdesk", "container-user"));
    qxagent::SsoProviderRecord sso;
    // The record is filled only when a provider exists, so a miss has to stop the test before its
    // fields are read.
    ASSERT_TRUE(store->ssoProvider(web.domain, &sso));
    EXPECT_TRUE(sso.enabled);
    EXPECT_NE(std::string::npos, sso.idpCertificate.find("-----BEGIN CERTIFICATE-----")) << sso.idpCertificate;
}

// This test needs a database on disk instead of ":memory:", because it inspects the file's mode
// and raw bytes afterwards.
TEST(AgentStoreTest, PasswordsAreStoredOnlyAsSaltedHashes) {
    qxcp_test::TempDir dir;
    const std::string path = dir.file("agent.db");
    {
        // The block limits the store's life: the database is closed at its end, before the file is
        // read as bytes. The statement below is declared after the store and so is destroyed
        // before it.
        std::unique_ptr<AgentStore> store = openStore(path);
        std::string error;
        ASSERT_EQ(0, qxagent::loadFixtureText(*store,
                                              "<agent><realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='S'"
                                              " builtin='true'/>"
                                              "<user name='one' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a'"
                                              " password='Correct-Horse-Battery'/>"
                                              "<user name='two' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a'"
                                              " password='Correct-Horse-Battery'/></agent>",
                                              &error))
            << error;
        qxagent::UserRecord user;
        EXPECT_EQ(0, store->authenticate("one", "", "", "Correct-Horse-Battery", &user));
        // A password that differs only in case, an empty one and an unknown user all give the same
        // -1, so the result does not tell which part was wrong.
        EXPECT_EQ(-1, store->authenticate("one", "", "", "correct-horse-battery", &user));
        EXPECT_EQ(-1, store->authenticate("one", "", "", "", &user));
        EXPECT_EQ(-1, store->authenticate("nobody", "", "", "Correct-Horse-Battery", &user));

        // Equal passwords still hash apart: every user has a salt of its own.
        qxagent::Statement s(store->db(), "SELECT COUNT(DISTINCT salt), COUNT(DISTINCT hash) FROM users");
        // An aggregate without GROUP BY yields exactly one row. Two users with one password must
        // give 2 and 2; a shared salt would bring both counts down to 1.
        ASSERT_EQ(SQLITE_ROW, s.step());
        EXPECT_EQ(2, s.columnInt(0));
        EXPECT_EQ(2, s.columnInt(1));
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be read
    // and write for the owner and nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string bytes = qxcp_test::read_file(path);
    // Without this check an empty file would let both searches below succeed without proving
    // anything.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(std::string::npos, bytes.find("Correct-Horse-Battery"));
    // Passwords travel in requests as base64, so a value stored just as it arrived would escape
    // the plain text search above.
    EXPECT_EQ(std::string::npos, bytes.find(QXL::Base64::encode("Correct-Horse-Battery")));
}

TEST(AgentStoreTest, PasswordHashChecksSaltAndIterations) {
    qxagent::PasswordHash hash;
    // The count is passed explicitly, so that the 999 tried below is known to differ from it by
    // one.
    ASSERT_EQ(0, qxagent::hashPassword("pw", &hash, 1000));
    EXPECT_EQ(16u, hash.salt.size());
    EXPECT_TRUE(qxagent::verifyPassword("pw", hash));
    qxagent::PasswordHash other = hash;
    // Flipping a single bit of the salt is enough to change the derived hash, so the right
    // password no longer matches.
    other.salt[0] ^= 1;
    EXPECT_FALSE(qxagent::verifyPassword("pw", other));
    other = hash;
    other.iterations = 999;
    EXPECT_FALSE(qxagent::verifyPassword("pw", other));
    other = hash;
    // A hash cut to 5 bytes must be refused outright and not be compared as a prefix of the
    // derived one.
    other.hash.resize(5);
    EXPECT_FALSE(qxagent::verifyPassword("pw", other));
}

// A load is all or nothing: whatever was read before the defect must not stay in the store.
TEST(AgentStoreTest, BadFixturesAreRefusedAndLoadNothing) {
    const std::string realm = "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='S' builtin='true'/>";
    const std::string node = "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='n'/>";
    struct Case {
        std::string text;
        std::string error;  // a part of the error text
    };
    // Most defects follow a valid realm, and often a valid node, so there is something to undo.
    // With "<bogus/>", for example, both a realm and a node precede the unknown element, and
    // neither may remain.
    const Case cases[] = {
        {"<agent>" + realm, "not well-formed"},
        {"<!DOCTYPE agent [<!ENTITY x 'boom'>]><agent>" + realm + "<setting name='a' value='&x;'/></agent>",
         "DOCTYPE"},
        {"<fixture/>", "root element"},
        {"<agent>" + realm + node + "<bogus/></agent>", "unknown element \"bogus\""},
        {"<agent>" + realm + "<node eid='not-a-guid' name='n'/></agent>", "GUID"},
        {"<agent>" + realm + node + node + "</agent>", "duplicate node"},
        {"<agent>" + realm + node + "<user name='u' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' password='p'/></agent>",
         "must name a realm"},
        {"<agent>" + realm + node +
             "<user name='u' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
             " password='p'/></agent>",
         "must name a node"},
        {"<agent>" + realm + node + "<user name='u' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a'/></agent>",
         "password"},
        {"<agent>" + realm + "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='T' builtin='true'/></agent>",
         "second builtin"},
        {"<agent>" + realm + "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='n' status='six'/></agent>",
         "number"},
        {"<agent>" + realm + "<operation id='1' name='xslt.x' time='yesterday'/></agent>", "time"},
    };
    for (const Case& c : cases) {
        // Each case gets a new store, so the emptiness checked below cannot be affected by an
        // earlier case.
        std::unique_ptr<AgentStore> store = openStore(":memory:");
        std::string error;
        EXPECT_EQ(-1, qxagent::loadFixtureText(*store, c.text, &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << " -> " << error;
        EXPECT_TRUE(store->realms().empty()) << c.text;
        EXPECT_TRUE(store->nodes().empty()) << c.text;
    }
}

TEST(AgentStoreTest, SubscriptionsDoNotOutliveTheProcessButSessionsDo) {
    qxcp_test::TempDir dir;
    const std::string path = dir.file("agent.db");
    std::string ticket;
    {
        // Destroying the store at the end of this block stands for the end of the process; the
        // path and the ticket live outside it for the second half.
        std::unique_ptr<AgentStore> store = openStore(path);
        std::string error;
        ASSERT_EQ(0, qxagent::loadFixtureText(*store,
                                              "<agent><realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='S'/>"
                                              "<user name='u' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a'"
                                              " password='p'/></agent>",
                                              &error));
        ASSERT_EQ(0, store->subscribe("conn1", "events"));
        EXPECT_EQ(std::vector<std::string>{"conn1"}, store->subscribers("events"));
        // The session starts at time 1000 with a timeout of 60, so its use at 1001 after the
        // reopening is well within its life.
        ASSERT_EQ(0, store->createSession(1, 60, 1000, &ticket));
        EXPECT_EQ(32u, ticket.size());
    }
    // Opening the same file again must drop the row for "conn1", since connection ids mean nothing
    // to a new process, while the ticket a client still holds keeps working.
    std::unique_ptr<AgentStore> store = openStore(path);
    EXPECT_TRUE(store->subscribers("events").empty());
    EXPECT_EQ(qxagent::SESSION_OK, store->useSession(ticket, 1001, nullptr));
}

}  // namespace
