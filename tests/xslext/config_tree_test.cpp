// The configuration tree functions in real transformations: edited copies
// of trees a page holds, and edits of the operator's configuration that
// the daemon's "system" target takes or refuses (served here by a stand-in
// that keeps what it was sent).
#include <memory>
#include <string>

#include "agent_family_fixture.h"
#include "qxl/op_errors.h"
#include "sdk/message_iterator.h"

namespace {

// Answers the "configuration" command as the daemon does, keeping the text
// it was sent; everything else goes to the agent.
class SystemAccesser : public agent_test::ServiceAccesser {
public:
    SystemAccesser(qxagent::AgentService& service) : ServiceAccesser(service, "xslt") {}
    bool send(QXL::QXLMessage* message, int timeout) override {
        // Tested before the message is wrapped below, because this branch hands the raw pointer on
        // and must not destroy it as well.
        if (message->getTarget() != "system") return ServiceAccesser::send(message, timeout);
        // From here the message belongs to this call and is destroyed on return, so the text is
        // copied out and the reply made from it before that.
        QXL::auto_destroy<QXL::QXLMessage> request(message);
        std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
        std::string text;
        // A request without that element leaves the text empty but is still recorded, so the size
        // of the list counts messages and not usable documents.
        if (it && it->seek(std::string("/data/system/configuration")) == 0) it->getValueBase64(text, std::string());
        received.push_back(text);
        QXL::QXLMessage* reply = nullptr;
        // Decided only after the text was kept: a refused update counts as sent too, which the
        // last case of FailedUpdatesChangeNothing relies on.
        if (refuse) {
            reply = QXL::makeErrorReply(*request, "system", 400, "invalid request").release();
        } else {
            reply = request->genReply("system");
            std::unique_ptr<QXL::QXLMessageIterator> out(reply->newIterator());
            out->newChild(QXL::elementId("data"));
            out->newChild(std::string("system"));
            out->putChild(QXL::elementId("ok"));
        }
        // A refusal is queued as an ordinary answer and the send still reports success, so the
        // operator learns of it by reading the reply and not from a failed send.
        inbox.push_back(reply);
        return true;
    }
    // One entry for each message to "system", oldest first. Tests that loop over cases clear it
    // before each one, so that the size and the first entry speak of that case alone.
    std::vector<std::string> received;
    // Stays as set for the later sends of the same test; each test starts with a new fixture and
    // so with false.
    bool refuse = false;
};

class ConfigTreeTest : public qxcp_test::AgentFamilyTest {
protected:
    void SetUp() override {
        AgentFamilyTest::SetUp();
        // The base step has to come first, since it makes the operator. This call then puts the
        // recording accesser in place of the plain one the operator was made with.
        request->initAccesser(system);
    }

    // The expression after the trees the cases use.
    Result withTrees(const std::string& expression) {
        // The expression lands inside a double-quoted select attribute, so it may use single
        // quotes only. $three is a fragment while $set holds its elements a, b and c as a
        // node-set, which is the difference many cases turn on.
        return run(
            "<xsl:variable name='three'><a/><b/><c/></xsl:variable>"
            "<xsl:variable name='set' select='exsl:node-set($three)/*'/>"
            "<xsl:variable name='n'><x/></xsl:variable>"
            "<xsl:variable name='deep'><p><q><r/></q></p></xsl:variable>"
            "<xsl:variable name='attr'><e id='7'/></xsl:variable>"
            "<xsl:variable name='text'><t>ab</t></xsl:variable>"
            "<xsl:variable name='word'>cd</xsl:variable>"
            "<xsl:value-of select=\"" +
            expression + "\"/>");
    }

    // The operator's first configuration again.
    void configureAgain() {
        // An accepted update leaves the operator running with the edited document, so a loop over
        // updates needs this before each case or the edits would pile up.
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths></qxcpcon>";
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        // A fatal assertion leaves this helper only: the calling test goes on, with the
        // configuration it had before.
        ASSERT_EQ(conf->parse(text.data(), static_cast<int>(text.size()), 0), 0);
        request->setConfiguration(conf.get());
    }

    // The configuration the operator runs with now, as kp:config gives it.
    std::string configured(const std::string& path) { return value("kp:config()" + path).text; }

    // Built from the agent of the base class, which is constructed before this member and
    // destroyed after it.
    boost::intrusive_ptr<SystemAccesser> system{new SystemAccesser(*agent.service)};
};

// Several expected values are joined counts and names, not numbers: "1a" is one x whose parent is
// a, so of the three elements '*' matches only the first gets the addition. Likewise "10" is one x
// in the copy and none in the page's tree, and "33" is three nodes left in each. The two '//q |
// //r' cases name a node and its own descendant in either order, so removing the outer one must
// not upset the removal of the inner one.
TEST_F(ConfigTreeTest, AddAndDeleteChildrenInCopies) {
    const struct {
        std::string expression;
        std::string expected;
    } cases[] = {
        // A fragment as the tree gives its first top-level node only; a
        // node-set all its nodes.
        {"count(kp:add-child($three, 'a', $n))", "1"},
        {"count(kp:add-child($three, 'a', $n)/x)", "1"},
        {"count(kp:add-child($set, '*', $n))", "3"},
        {"concat(count(kp:add-child($set, '*', $n)/x), name(kp:add-child($set, '*', $n)/x/..))", "1a"},
        // Nodes added under the top element are no nodes of the tree: the
        // answer is the copied tree, one node or three.
        {"count(kp:add-child($three, '.', $n))", "1"},
        {"count(kp:add-child($set, '.', $n))", "3"},
        {"count(kp:add-child($set, '/', $n))", "3"},
        {"count(kp:add-child($set, '.', $set))", "3"},
        {"count(kp:add-child($set, '.', $n)/../x)", "1"},
        // An empty tree answers what was added, a whole fragment too.
        {"name(kp:add-child($set[false()], '.', $n))", "x"},
        {"concat(count(kp:add-child($set[false()], '.', $three)), name(kp:add-child($set[false()], '.', $three)[3]))",
         "3c"},
        {"count(kp:add-child($set[false()], '.', $three)/../*)", "3"},
        // A text node or an attribute takes the text of what is added.
        {"kp:add-child(exsl:node-set($text)/t, 't/text()', $word)", "abcd"},
        {"kp:add-child(exsl:node-set($attr)/e, 'e/@id', $word)/@id", "7cd"},
        {"kp:add-child(exsl:node-set($attr)/e, 'e/@id', exsl:node-set($text)/t)/@id", "7ab"},
        {"count(kp:add-child(exsl:node-set($text)/t, 't/text()', $n)/node())", "1"},
        {"count(kp:add-child($set, 'b', $set)[2]/*)", "3"},
        {"kp:add-child($set, 'a', exsl:node-set($attr)/e/@id)[1]/@id", "7"},
        // The page's own tree is never touched.
        {"concat(count(kp:add-child($set, 'a', $n)/x), count($set/x))", "10"},
        {"count(kp:del-child($set, 'b'))", "2"},
        {"name(kp:del-child($set, 'b')[2])", "c"},
        {"count(kp:del-child($set, '.'))", "0"},
        {"count(kp:del-child($set, '/root'))", "0"},
        {"count(kp:del-child($set, 'nothing'))", "3"},
        {"count(kp:del-child(exsl:node-set($deep)/p, '//q | //r')/*)", "0"},
        {"count(kp:del-child(exsl:node-set($deep)/p, '//r | //q')/q)", "0"},
        // A variable in the path reaches the page's tree: that is not the
        // copy, and nothing of it is removed.
        {"concat(count(kp:del-child($set, '$set')), count($set))", "33"},
    };
    for (const auto& c : cases) {
        Result r = withTrees(c.expression);
        // Not fatal, so one wrong case does not hide the ones after it; the streamed expression
        // tells which it was.
        EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.expression;
    }
}

// These errors end the transformation, unlike a failed kp:update-config with the right number of
// arguments, which answers false and lets the page go on. A path that finds no place in the copy
// is an error for kp:add-child, whereas kp:del-child simply removes nothing.
TEST_F(ConfigTreeTest, RefusedTreeEdits) {
    const struct {
        std::string expression;
        std::string reported;
    } cases[] = {
        {"kp:add-child()", "kp:add-child() : invalid number of args 0"},
        {"kp:add-child($set, '.')", "kp:add-child() : invalid number of args 2"},
        {"kp:add-child('s', '.', $n)", "kp:add-child() : Invalid first argument type"},
        {"kp:add-child($set, '.', 's')", "kp:add-child() : Invalid third argument type"},
        {"kp:add-child($set, 'none', $n)", "kp:add-child() : lookup xpath failed"},
        {"kp:add-child($set, '(', $n)", "kp:add-child() : lookup xpath failed"},
        {"kp:add-child($set, '$set', $n)", "kp:add-child() : lookup xpath failed"},
        {"kp:add-child($set, 'a/@id', $n)", "kp:add-child() : lookup xpath failed"},
        {"kp:del-child($set)", "kp:del-child() : invalid number of args 1"},
        {"kp:del-child(1, '.')", "kp:del-child() : Invalid first argument type"},
        {"kp:update-config('a')", "kp:update-config() : invalid number of args 1"},
    };
    for (const auto& c : cases) {
        Result r = withTrees(c.expression);
        EXPECT_FALSE(r.ok) << c.expression << " gave " << r.text;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.expression << ": " << r.errors;
    }
}

TEST_F(ConfigTreeTest, UpdateSendsTheEditAndRunsOnWithIt) {
    const std::string xsl = configured("/qxcpcon/paths/xsl");
    // Fatal, because with an empty path the comparisons below would hold for a page that read
    // nothing.
    ASSERT_FALSE(xsl.empty());
    // What the page read before the update stays readable after it, also
    // through the stylesheet's "config" parameter.
    Result r = run("<xsl:variable name='before' select='kp:config()'/>"
                   "<xsl:variable name='new'><xsl><xsl:value-of select='$before/qxcpcon/paths/xsl'/>2</xsl></xsl:variable>"
                   "<xsl:variable name='ok' select=\"kp:update-config('/qxcpcon/paths/xsl', $new)\"/>"
                   "<xsl:value-of select=\"concat($ok, '|', count(kp:config()), '|', $before/qxcpcon/paths/xsl, '|', "
                   "name($before/*/*[1]))\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    // The parts in order: the update was taken, kp:config() gives nothing for the rest of this
    // transformation, the tree read earlier still has the old path, and its first child is still
    // named connection.
    EXPECT_EQ("true|0|" + xsl + "|connection", r.text);
    ASSERT_EQ(1u, system->received.size());
    EXPECT_NE(std::string::npos, system->received[0].find("<xsl>" + xsl + "2</xsl>")) << system->received[0];
    // This reads in a transformation of its own, where kp:config() answers again, now with the
    // edited document.
    EXPECT_EQ(xsl + "2", configured("/qxcpcon/paths/xsl")) << "the operator runs with the new configuration";
}

// The nodes given take the place of the path's last step instead of going inside it: for
// /qxcpcon/access/auth the missing access is created and both items stand directly in it, with no
// auth. A relative path starts at the top element. An empty node-set or a plain string supplies no
// nodes, so the target is removed if it exists, and the document is sent even when there was
// nothing to remove.
TEST_F(ConfigTreeTest, UpdateCreatesMissingStepsAndRemovesWithoutNodes) {
    const struct {
        std::string call;
        std::string present;  // in the sent document
        std::string absent;
    } cases[] = {
        {"kp:update-config('/qxcpcon/access/auth', exsl:node-set($item)/*)", "<access><item>1</item><item>2</item></access>",
         "<auth"},
        {"kp:update-config('paths/extra', $item)", "</xsl><item>1</item><item>2</item></paths>", "<extra"},
        {"kp:update-config('/qxcpcon/connection', /nothing)", "<qxcpcon><paths>", "<connection"},
        {"kp:update-config('paths/x', 'not nodes')", "</xsl></paths>", "<x/>"},
    };
    for (const auto& c : cases) {
        // Without this the second case would find the access element of the first, and the exact
        // neighbours expected in the sent text would no longer match.
        configureAgain();
        system->received.clear();
        Result r = run("<xsl:variable name='item'><item>1</item><item>2</item></xsl:variable>"
                       "<xsl:value-of select=\"" +
                       c.call + "\"/>");
        EXPECT_TRUE(r.ok) << c.call << ": " << r.errors;
        EXPECT_EQ("true", r.text) << c.call << ": " << r.errors;
        // Fatal, since the next line reads the first entry.
        ASSERT_EQ(1u, system->received.size()) << c.call;
        const std::string& sent = system->received[0];
        EXPECT_NE(std::string::npos, sent.find(c.present)) << c.call << ": " << sent;
        EXPECT_EQ(std::string::npos, sent.find(c.absent)) << c.call << ": " << sent;
    }
}

TEST_F(ConfigTreeTest, FailedUpdatesChangeNothing) {
    const std::string before = configured("/qxcpcon/paths/xsl");
    const struct {
        std::string call;
        std::string reason;
        // Whether the edit got as far as the daemon. The paths that are refused beforehand must
        // not cause a message.
        bool sent;
    } cases[] = {
        {"kp:update-config('', $n)", "unknown reason", false},
        {"kp:update-config('/nothing/here', $n)", "unknown reason", false},
        {"kp:update-config('(', $n)", "XPath evaluation failed", false},
        {"kp:update-config('count(/)', $n)", "XPath evaluation failed", false},
        {"kp:update-config('$n/x', $n)", "XPath evaluation failed", false},
        {"kp:update-config('paths/item[2]', $n)", "unsupported XPath format", false},
        {"kp:update-config('paths/@a', $n)", "unsupported XPath format", false},
        {"kp:update-config('paths/xsl', $n)", "applying new configuration failed", true},
    };
    // On for all the cases, though it matters only to the last, whose path is good and whose edit
    // is therefore sent.
    system->refuse = true;
    for (const auto& c : cases) {
        system->received.clear();
        Result r = run("<xsl:variable name='n'><x/></xsl:variable><xsl:value-of select=\"concat(" + c.call +
                       ", '|', count(kp:config()))\"/>");
        EXPECT_TRUE(r.ok) << c.call << ": " << r.errors;
        // The 1 shows that a failed update leaves kp:config() usable in the same transformation,
        // where an accepted one makes it empty.
        EXPECT_EQ("false|1", r.text) << c.call;
        EXPECT_NE(std::string::npos,
                  r.errors.find("kp:update-config() : config update failed with error \"" + c.reason + "\""))
            << c.call << ": " << r.errors;
        EXPECT_EQ(c.sent ? 1u : 0u, system->received.size()) << c.call;
        // Asked in a new transformation, so it checks the operator's own configuration and not
        // just what the failed page still held.
        EXPECT_EQ(before, configured("/qxcpcon/paths/xsl")) << c.call;
    }
}

// The first call is accepted and leaves this transformation without a configuration, so the second
// fails before sending. The expected text relies on concat evaluating its arguments from left to
// right.
TEST_F(ConfigTreeTest, ASecondUpdateOfOneTransformationHasNothingToEdit) {
    Result r = run("<xsl:variable name='n'><xsl>x</xsl></xsl:variable>"
                   "<xsl:value-of select=\"concat(kp:update-config('paths/xsl', $n), '|', "
                   "kp:update-config('paths/xsl', $n))\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("true|false", r.text);
    EXPECT_NE(std::string::npos, r.errors.find("config update failed with error \"no configuration to update\""))
        << r.errors;
    // Only the first edit reached the daemon.
    EXPECT_EQ(1u, system->received.size());
}

}  // namespace
