// Credential trees: the policy a path gets, the best matching rule, and
// building a user's set from role trees.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "creds.h"
#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"

namespace {

// Wraps the rules in a "creds" root, so several rules can stand side by side. Tests that call
// fromText() with a bare rule make that rule the root instead.
QXCPCred tree(const std::string& rules) {
    QXCPCred c;
    EXPECT_EQ(0, c.fromText(("<creds>" + rules + "</creds>").c_str())) << rules;
    return c;
}

// An empty policy leaves the element out altogether, which differs from writing an empty one and
// lets a test state a rule with no policy.
std::string rule(const std::string& id, const std::string& policy, const std::string& nested = "") {
    std::string xml = "<cred><id>" + id + "</id>";
    if (!policy.empty()) xml += "<policy>" + policy + "</policy>";
    return xml + nested + "</cred>";
}

// Policy words are read without regard to case, and a missing or unrecognized word counts as
// "allow". That default applies to a rule that exists; a path that no rule matches gets "deny", as
// the next test shows.
TEST(CredsTest, PolicyWords) {
    struct Case {
        const char* policy;
        const char* answer;
    } cases[] = {{"", "allow"}, {"DENY", "deny"}, {"Demo", "demo"}, {"sometimes", "allow"}, {"allow", "allow"}};
    for (const Case& c : cases) EXPECT_EQ(c.answer, tree(rule("ve", c.policy)).policyFor("ve")) << c.policy;
    QXCPCred noPolicy;
    ASSERT_EQ(0, noPolicy.fromText("<cred><id>x</id></cred>"));
    EXPECT_EQ("allow", noPolicy.getPolicy());
    EXPECT_EQ("x", noPolicy.getId());
}

// When several rules match, "allow" wins in either order; between the other two words the later
// rule wins, so deny then demo gives "demo" and demo then deny gives "deny". For "ve/stop/later"
// the nested rule "now" does not match, and the "demo" of its parent is not used, so the answer is
// "deny".
TEST(CredsTest, PolicyForPaths) {
    const std::string deep = rule("ve", "deny", rule("start", "allow") + rule("stop", "demo", rule("now", "deny")));
    struct Case {
        std::string rules;
        const char* path;
        const char* answer;
    } cases[] = {
        {rule("a", "deny") + rule("a", "allow"), "a/x", "allow"},
        {rule("a", "allow") + rule("a", "deny"), "a/x", "allow"},
        {rule("a", "deny") + rule("a", "demo"), "a", "demo"},
        {rule("a", "demo") + rule("a", "deny"), "a", "deny"},
        // A rule without nested rules covers everything below its id.
        {rule("a", "deny"), "a/b/c", "deny"},
        {rule("a", "demo"), "a//b/", "demo"},
        // Nested rules must match the next segment.
        {deep, "ve/start", "allow"},
        {deep, "ve/stop", "demo"},
        {deep, "ve/stop/now", "deny"},
        {deep, "ve/stop/later", "deny"},
        {deep + rule("ve", "allow"), "ve/restart", "allow"},
        {deep, "ve", "deny"},
        {deep, "ve/", "deny"},
        {deep, "other", "deny"},
        {deep, "", "deny"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, tree(c.rules).policyFor(c.path)) << c.rules << " " << c.path;
    EXPECT_EQ("allow", tree(deep + rule("ve", "", rule("restart", "demo"))).policyFor("ve/start"));
}

// The result is 1 when the whole path is matched, 2 when a rule without nested rules is reached
// earlier, and 0 when nested rules exist but none fits. For "ve/c/x/y" the match ends after
// "ve/c", so p is 4. In "/ve/a/" the leading slash is skipped and the trailing one consumed,
// giving 6.
TEST(CredsTest, FindReportsHowFarItGot) {
    QXCPCred c;
    ASSERT_EQ(0, c.fromText(rule("ve", "", rule("a", "", rule("b", "deny")) + rule("c", "demo")).c_str()));
    struct Case {
        const char* path;
        int result;
        const char* id;
        size_t stop;
    } cases[] = {{"ve", 1, "ve", 2},          {"ve/a/b", 1, "b", 6}, {"ve/c/x/y", 2, "c", 4},
                 {"ve/a/x", 0, "", 4},        {"/ve/a/", 1, "a", 6}, {"vex", 0, "", 3},
                 {"ve/a/b/z", 2, "b", 6}};
    for (const Case& k : cases) {
        QXCPCred out;
        size_t p = 0;
        EXPECT_EQ(k.result, c.find(k.path, p, out)) << k.path;
        // The id and the position are compared only when something was found.
        if (k.result != 0) {
            EXPECT_EQ(k.id, out.getId()) << k.path;
            EXPECT_EQ(k.stop, p) << k.path;
        }
    }
}

TEST(CredsTest, BestMatch) {
    QXCPCred c = tree(rule("ve", "demo") + rule("ve", "deny", rule("a", "allow")) +
                      rule("ve", "allow", rule("a", "demo", rule("b", "deny") + rule("x", "deny")) +
                                              rule("c", "allow")));
    EXPECT_EQ("b", c.bestMatch("ve/a/b").getId()) << "a full match wins";
    // For "ve/a/x/y" the first "ve" matches one segment, the childless "a" of the second matches
    // two and "x" of the third matches three, so "x" is returned.
    QXCPCred partial = c.bestMatch("ve/a/x/y");
    EXPECT_EQ("x", partial.getId()) << "the deepest partial match wins";
    EXPECT_EQ("deny", partial.getPolicy());
    QXCPCred first = c.bestMatch("ve/q");
    EXPECT_EQ("ve", first.getId());
    EXPECT_EQ("demo", first.getPolicy()) << "the first of equal partial matches";
    EXPECT_TRUE(c.bestMatch("other").empty());
    EXPECT_TRUE(c.bestMatch("").empty());
}

// A credential without a tree denies, and toText() reports -1 for it. toMessage() still succeeds
// with 0 and adds no child, so its result alone does not show that something was written.
TEST(CredsTest, EmptyCredentialAndCopies) {
    QXCPCred none;
    EXPECT_EQ("deny", none.policyFor("anything"));
    EXPECT_EQ("deny", none.getPolicy());
    EXPECT_EQ("", none.getId());
    std::string text;
    EXPECT_EQ(-1, none.toText(text));
    QXL::auto_destroy<QXL::QXLMessage> target(new QXAXML());
    ASSERT_EQ(0, target->create("root"));
    std::unique_ptr<QXL::QXLMessageIterator> at(target->newIterator());
    EXPECT_EQ(0, none.toMessage(at.get()));
    EXPECT_NE(0, at->firstChild());
    EXPECT_EQ(-1, none.fromText("<unclosed>"));

    QXCPCred original = tree(rule("a", "deny"));
    QXCPCred copy(original);
    original.clear();
    EXPECT_EQ("deny", copy.policyFor("a")) << "a copy owns its own tree";
    // Self-assignment must not release the tree before it has been copied.
    copy = copy;
    EXPECT_EQ("deny", copy.policyFor("a"));
}

TEST(CredsTest, InsertCollectsRoles) {
    Creds user;
    QXCPCred admin, viewer;
    ASSERT_EQ(0, admin.fromText(rule("node", "allow").c_str()));
    ASSERT_EQ(0, viewer.fromText(rule("ve", "demo").c_str()));
    QXL::QXLEID eid;
    ASSERT_EQ(0, eid.fromString("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01"));
    user.eids().insert(eid);
    ASSERT_EQ(0, user.insert(admin));
    ASSERT_EQ(0, user.insert(viewer));
    EXPECT_EQ(1u, user.eids().size()) << "inserting keeps the environments";
    std::string text;
    ASSERT_EQ(0, user.toText(text));
    // The exact text shows that each role's rule becomes a direct child of one "creds" root, in
    // the order of insertion.
    EXPECT_EQ("<creds>" + rule("node", "allow") + rule("ve", "demo") + "</creds>", text);
    EXPECT_EQ("demo", user.policyFor("ve/x"));
    EXPECT_EQ("allow", user.policyFor("node"));
    EXPECT_EQ("deny", user.policyFor("cluster"));

    Creds copy;
    // Assignment has to carry both parts, the rules and the environments, since clear() empties
    // both in the source.
    copy = user;
    user.clear();
    EXPECT_TRUE(user.eids().empty());
    EXPECT_EQ(1u, copy.eids().size());
    EXPECT_EQ("demo", copy.policyFor("ve"));
    EXPECT_EQ(0, Creds().insert(QXCPCred())) << "an empty role adds an empty root";
}

}  // namespace
