// The log-on method framework: result names, the registry of method types
// and the declarations of the configuration's "/access".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth_method.h"
#include "auth_method_config.h"
#include "auth_method_registry.h"
#include "realm_auth.h"
#include "sdk/auto_destroy.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "ve_user_auth.h"
#include "protocol/xml_message.h"

namespace {

// The rows run past both ends of the known codes: 5 and -6 lie just outside -5 to 4, and 2 is a
// gap inside it. These three share the text "unknown" with 0, so a caller cannot tell an undefined
// code from result 0 by its name.
TEST(AuthFrameworkTest, ResultNames) {
    struct Case {
        int result;
        const char* name;
    } cases[] = {{-5, "unauthorized login"},
                 {-4, "logon into WD on a slave node is prohibited"},
                 {-3, "authm is unavailable"},
                 {-2, "user is disabled"},
                 {-1, "fatal"},
                 {0, "unknown"},
                 {1, "need login"},
                 {2, "unknown"},
                 {3, "just logged"},
                 {4, "ok"},
                 {5, "unknown"},
                 {-6, "unknown"}};
    for (const Case& c : cases) EXPECT_STREQ(c.name, auth_result_name(c.result)) << c.result;
}

// A creator whose create() returns an empty pointer, so a test can register a type without
// supplying a log-on method for it.
class TestCreator : public QXCPAuthMethodCreatorPrototype {
public:
    TestCreator(int type, const std::string& name) : QXCPAuthMethodCreatorPrototype(type, name, 1) {}
    QXCPAuthMethodSP create(const QXCPAuthMethodConfig*) const override { return QXCPAuthMethodSP(); }
};

// The registry comes from instance() and not from a fixture, and nothing here takes "testonly" out
// again. Other tests in this program should therefore not claim the id 21 or that name.
TEST(AuthFrameworkTest, RegistryKnowsEveryTypeOnce) {
    QXCPAuthMethodRegistry& registry = QXCPAuthMethodRegistry::instance();
    struct Case {
        const char* name;
        int type;
        bool admin, container;
    } cases[] = {{"none", 0, true, true},          {"tolvaradmin", 3, false, true}, {"clusteruser", 4, true, false},
                 {"registration", 7, true, false}, {"veuser", 11, false, true},     {"", 13, true, true}};
    // Each row is looked up by name and by number, and both lookups must give the same creator
    // object, not merely an equal one. The ASSERT comes first because the later lines dereference
    // the result. The last row shows that the empty string is itself a registered name, for type
    // 13.
    for (const Case& c : cases) {
        QXCPAuthMethodCreatorSP byName = registry.findByName(c.name);
        ASSERT_TRUE(byName) << c.name;
        EXPECT_EQ(byName, registry.findByType(c.type)) << c.name;
        EXPECT_EQ(c.type, byName->getType());
        EXPECT_EQ(c.admin, byName->isAdminMethod()) << c.name;
        EXPECT_EQ(c.container, byName->isContainerMethod()) << c.name;
    }
    // The lookup is case-sensitive, yet a declaration may say "VeUser": DeclarationTest below
    // expects parse() to have turned that into "veuser" before the name is used.
    EXPECT_FALSE(registry.findByName("VEUSER")) << "names are exact";
    EXPECT_FALSE(registry.findByType(1));

    // A return of 0 means refused and 1 means registered. An empty pointer and an id already taken
    // are both refused, and a refused creator must leave no trace under its name either, which the
    // "impostor" lookup below checks.
    EXPECT_EQ(0, registry.registerCreator(QXCPAuthMethodCreatorSP()));
    EXPECT_EQ(0, registry.registerCreator(boost::make_shared<TestCreator>(11, "impostor")));
    EXPECT_EQ("veuser", registry.findByType(11)->getName()) << "the first registration of an id stays";
    EXPECT_FALSE(registry.findByName("impostor"));
    EXPECT_EQ(1, registry.registerCreator(boost::make_shared<TestCreator>(21, "testonly")));
    EXPECT_EQ(21, registry.findByName("testonly")->getType());

    // The empty type makes no method; no declaration makes none either.
    EXPECT_FALSE(registry.createMethod(nullptr));
    QXCPAuthMethodConfig declaration;
    EXPECT_EQ("none", declaration.getTypeName()) << "a declaration starts as the default type";
    QXCPAuthMethodSP none = registry.createMethod(&declaration);
    ASSERT_TRUE(none);
    // A declaration that was never parsed is usable: its default type "none" leads to the NoAuth
    // method with type 0.
    EXPECT_TRUE(dynamic_cast<NoAuth*>(none.get()));
    EXPECT_EQ(0, none->getType());
    // The addresses are compared, so the method refers to the caller's declaration instead of a
    // copy. The declaration has to outlive the method made from it.
    EXPECT_EQ(&declaration, none->getConfig());
}

// Parses each "auth" child of the access section in order.
class DeclarationTest : public ::testing::Test {
protected:
    // Returns one result for each "auth" element and appends one declaration to out for it. The
    // message stays in the fixture after the call, so a test can walk it again or destroy it on
    // purpose.
    std::vector<int> parseAll(const std::string& access, std::vector<QXCPAuthMethodConfig>& out) {
        message.reset(new QXAXML());
        std::string text = "<config><access>" + access + "</access></config>";
        EXPECT_EQ(0, message->parse(&text[0]));
        std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
        std::vector<int> results;
        // A missing section or a section without "auth" gives an empty list, not a failure, so
        // callers that expect declarations must check the count themselves.
        if (it->seek(std::string("/access")) != 0 || it->firstChild(std::string("auth")) != 0) return results;
        do {
            QXCPAuthMethodConfig declaration;
            results.push_back(declaration.parse(it.get()));
            // Appended whether or not parse() succeeded, so out[i] belongs to results[i]. The copy
            // is also what the tests examine, because the local declaration ends with this pass of
            // the loop.
            out.push_back(declaration);
        } while (it->nextSibling(std::string("auth")) == 0);
        return results;
    }

    // Must stay declared before log, which is constructed from it; members are built in
    // declaration order and destroyed in reverse.
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    QXL::auto_destroy<QXL::QXLMessage> message;
};

// Seven declarations, of which the first and the last are accepted. The second and third are
// refused because a "disabled" element is present, even when its text is "no". The fourth has no
// type, and the default "none" does not step in for it. The fifth has spaces around a valid name,
// which are not trimmed, and the sixth names an unknown type.
TEST_F(DeclarationTest, WhichDeclarationsAreRead) {
    std::vector<QXCPAuthMethodConfig> read;
    std::vector<int> results = parseAll(
        "<auth><type>VeUser</type><user>bob</user><user>amy</user><user>bob</user>"
        "<roles><role>admin</role><role>viewer</role></roles></auth>"
        "<auth><type>veuser</type><disabled/></auth>"
        "<auth><disabled>no</disabled><type>none</type></auth>"
        "<auth><user>bob</user></auth>"
        "<auth><type> veuser </type></auth>"
        "<auth><type>magic</type></auth>"
        "<auth><type>clusteruser</type></auth>",
        read);
    EXPECT_EQ((std::vector<int>{0, -1, -1, -1, -1, -1, 0}), results);
    ASSERT_EQ(7u, read.size());
    EXPECT_EQ("veuser", read[0].getTypeName());
    // Users keep their order and duplicates, while roles are collected in a set.
    EXPECT_EQ((std::vector<std::string>{"bob", "amy", "bob"}), read[0].getUsers());
    EXPECT_EQ((std::set<std::string>{"admin", "viewer"}), read[0].getRoles());
    ASSERT_NE(nullptr, read[0].getConfiguration());
    EXPECT_EQ("auth", read[0].getConfiguration()->getName());
    EXPECT_EQ(nullptr, read[1].getConfiguration());
    EXPECT_EQ("clusteruser", read[6].getTypeName());
    EXPECT_TRUE(read[6].getUsers().empty());

    const std::string text = log.text();
    // A bad name is logged in quotes, so stray spaces show up. Disabled declarations are refused
    // without a word in the log, as the last of these checks requires.
    EXPECT_NE(std::string::npos, text.find("Invalid auth type name ' veuser '")) << text;
    EXPECT_NE(std::string::npos, text.find("Invalid auth type name 'magic'")) << text;
    EXPECT_EQ(std::string::npos, text.find("disabled")) << text;

    // One declaration is read once.
    std::unique_ptr<QXL::QXLMessageIterator> again(message->newIterator());
    ASSERT_EQ(0, again->seek(std::string("/access/auth")));
    // read[0] already holds a declaration, so it refuses a second one even though the iterator was
    // placed successfully.
    EXPECT_EQ(-1, read[0].parse(again.get()));
    EXPECT_EQ(-1, QXCPAuthMethodConfig().parse(nullptr));
}

// Clearing the vector and resetting the message removes both sources of the copy, so what it
// returns afterwards cannot depend on either still existing. Assignment and the copy constructor
// are tested one after the other, because each has to keep the configuration reachable.
TEST_F(DeclarationTest, CopiesKeepTheirDeclarationAfterTheConfigurationGoes) {
    std::vector<QXCPAuthMethodConfig> read;
    parseAll("<auth><type>clusteruser</type><user>amy</user><timeout>30</timeout></auth>", read);
    QXCPAuthMethodConfig copy;
    copy = read[0];
    read.clear();
    message.reset();
    ASSERT_NE(nullptr, copy.getConfiguration());
    std::string timeout;
    EXPECT_EQ(0, copy.getConfiguration()->getValue(timeout, std::string("timeout")));
    EXPECT_EQ("30", timeout);
    QXCPAuthMethodConfig second(copy);
    EXPECT_EQ((std::vector<std::string>{"amy"}), second.getUsers());
}

// Without listed users the second argument decides: an empty one admits any name tried here, while
// "root" admits "root" and refuses "anyone".
TEST(AuthFrameworkTest, AllowedUsers) {
    QXCPAuthMethodConfig everybody;
    EXPECT_TRUE(everybody.isUserAllowed("anyone", ""));
    EXPECT_TRUE(everybody.isUserAllowed("root", "root"));
    EXPECT_FALSE(everybody.isUserAllowed("anyone", "root"));

    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text = "<auth><type>clusteruser</type><user>bob</user><user>amy</user></auth>";
    ASSERT_EQ(0, message->parse(&text[0]));
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    QXCPAuthMethodConfig listed;
    // Here "auth" is the root of the message, so a fresh iterator already stands on it and no seek
    // is needed.
    ASSERT_EQ(0, listed.parse(it.get()));
    for (const char* name : {"bob", "amy"}) EXPECT_TRUE(listed.isUserAllowed(name, "")) << name;
    // Names are compared exactly: a different case, a trailing space or an empty name does not
    // match a listed user.
    for (const char* name : {"Bob", "carl", "", "bob "}) EXPECT_FALSE(listed.isUserAllowed(name, "")) << name;
}

}  // namespace
