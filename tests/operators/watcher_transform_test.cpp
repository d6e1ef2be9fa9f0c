// Records through the watcher's transformer stylesheets into queued items.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "protocol/binary.h"
#include "sdk/message_factory.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "watcher/watcher_operator.h"

namespace {

// Passes events and progress records to a QXCPWatcher whose stylesheets the tests write
// themselves, then reads the resulting items from its queue. SetUp() writes the sheets, watcher()
// configures and starts a TableWatcher with two of them and gives it one polling session "s", and
// taken() returns what is new for that session. handleEvent() and handleProgress() are called
// directly, so no agent is needed. The session must exist before a record is handled, because
// without a cursor nothing is transformed.
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";

QXL::QXLEID eid(const std::string& text) {
    QXL::QXLEID id;
    EXPECT_EQ(0, id.fromString(text)) << text;
    return id;
}

// What a test reads of a queued item.
struct Item {
    // An EID, parent or type that is not set is held as an empty string. The env field copies the
    // item's flag: 1 for an item about an environment, 0 for a generic one.
    std::string eid, parent, type, data;
    int env;
    bool operator==(const Item& o) const {
        return eid == o.eid && parent == o.parent && type == o.type && data == o.data && env == o.env;
    }
};
typedef std::vector<Item> Items;

// GoogleTest finds this function through the namespace of Item and uses it to print both lists
// when a comparison fails.
void PrintTo(const Items& items, std::ostream* out) {
    for (const Item& i : items)
        *out << "{" << i.eid << "," << i.parent << "," << i.type << "," << i.data << "," << i.env << "} ";
}

// Answers environments from a table instead of the agent's cache.
class TableWatcher : public QXCPWatcher {
public:
    std::map<std::string, boost::shared_ptr<QXL::QXLEnv> > envs;
    // An id missing from the table gives a null pointer, which is how the tests play an
    // environment the cache does not know. Keys must be spelled as toString() writes them.
    boost::shared_ptr<QXL::QXLEnv> findEnv(const QXL::QXLEID& id) override {
        auto it = envs.find(id.toString());
        return it == envs.end() ? boost::shared_ptr<QXL::QXLEnv>() : it->second;
    }
};

// The single template matches the document root, so the body is written once per record. The
// namespaces text goes straight behind an attribute and must start with a space.
std::string sheet(const std::string& body, const std::string& namespaces = "") {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'" + namespaces +
           "><xsl:template match='/'>" + body + "</xsl:template></xsl:stylesheet>";
}

// The record's "name" (an event's, a progress record's operation).
const char kName[] = "<xsl:value-of select=\"/*/*/*[local-name()='name' or local-name()='operation']\"/>";

class WatcherTransform : public ::testing::Test {
protected:
    void SetUp() override {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        ::mkdir((dir.path() + "/xsl").c_str(), 0700);
        ::mkdir((dir.path() + "/xsl/events").c_str(), 0700);
        // Three result elements, the last one empty: an empty line still has to become an item.
        dir.write("xsl/events/three.xsl",
                  sheet(std::string("<r><result>a ") + kName + "</result><result>b</result><result/></r>"));
        dir.write("xsl/events/root.xsl", sheet("<result>no line</result>"));
        // Stops the transformation when the record is named "bad" and works for other names, so
        // one watcher can meet both a failure and a success.
        dir.write("xsl/events/picky.xsl",
                  sheet(std::string("<xsl:if test=\"/*/*/*[local-name()='name']='bad'\"><xsl:message terminate='yes'>"
                                    "bad</xsl:message></xsl:if><r><result>") + kName + "</result></r>"));
        dir.write("xsl/events/progress.xsl", sheet(std::string("<r><result>") + kName + "</result></r>"));
        dir.write("xsl/events/writes.xsl",
                  sheet("<exsl:document href='" + dir.path() + "/written.txt' method='text'>x</exsl:document>"
                        "<r><result>wrote</result></r>",
                        " xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'"));
        dir.write("secret.xml", "<secret>outside</secret>");
        // From xsl/events the path leads two levels up, to secret.xml beside the configured xsl
        // directory and so outside it.
        dir.write("xsl/events/reads.xsl", sheet("<r><result>[<xsl:value-of select=\"document('../../secret.xml')\"/>]"
                                                "</result></r>"));
    }

    // A watcher whose transformers are `events` and `progress` (files under
    // xsl/events), with one polling session.
    boost::intrusive_ptr<TableWatcher> watcher(const std::string& events, const std::string& progress = "progress") {
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths><watcher><transformers><qxaevents>events/" + events +
                                 ".xsl</qxaevents><qxaprogress>events/" + progress +
                                 ".xsl</qxaprogress></transformers></watcher></qxcpcon>";
        QXCPConfiguration parsed;
        EXPECT_EQ(0, QXCPConfiguration::parse(dir.write("qxcpcon.conf", text), parsed));
        // The configuration is held by the application object and has to be in place before
        // init(), which sets up the transformers from it.
        QXCPApplication::instance().setConfiguration(parsed);
        boost::intrusive_ptr<TableWatcher> w(new TableWatcher());
        w->setID("qxcpwatcher");
        w->init();  // no agent here: the subscribers do not start
        // Both transformers count even when a sheet's file does not exist, as with "missing"; that
        // failure shows only when a record needs the sheet.
        EXPECT_EQ(2u, w->transformers().size());
        boost::shared_ptr<QXL::QXLEnv> ct101 = boost::make_shared<QXL::QXLEnv>();
        ct101->setEID(eid(kCt101));
        ct101->setParentEID(eid(kNode));
        ct101->setType("halvorn");
        // Only ct101 goes into the table. Items about ct102 therefore come without parent and
        // type.
        w->envs[kCt101] = ct101;
        // This cursor stands at the start of an empty queue, so taken() sees every item queued
        // from here on.
        w->queue().getCursor("s");
        return w;
    }

    // Category and data class agree here. Tests that need a foreign category or a mismatch change
    // the category afterwards and leave the data as it is.
    static QXL::QXLEvent statusEvent(const std::string& env, const std::string& name = "status") {
        QXL::QXLEvent event;
        event.category = QXL::QXLEnvStatusEvent::category;
        event.name = name;
        boost::shared_ptr<QXL::QXLEnvStatusEvent> data = boost::make_shared<QXL::QXLEnvStatusEvent>();
        data->eid = eid(env);
        data->status = QXL::QXLEnvStatus(7, 0);
        event.data = data;
        return event;
    }

    // Taking moves the cursor of "s", so each call returns only the items queued since the one
    // before.
    static std::vector<Item> taken(QXCPWatcher& w) {
        QXCPWatchableQueue::Events events;
        w.queue().takeNewEvents("s", events);
        std::vector<Item> items;
        for (const QXCPWatcherEventSP& e : events)
            items.push_back(Item{e->eid.isEmpty() ? "" : e->eid.toString(),
                                 e->parentEid.isEmpty() ? "" : e->parentEid.toString(), e->type.c_str(), e->data,
                                 e->envFlag});
        return items;
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
};

TEST_F(WatcherTransform, EveryResultElementIsOneItemPerEnvironment) {
    auto w = watcher("three");
    // One event with three result elements gives three items with the same environment; only the
    // first line holds the name, "a status".
    w->handleEvent(statusEvent(kCt101));
    EXPECT_EQ((Items{{kCt101, kNode, "halvorn", "a status", 1},
                     {kCt101, kNode, "halvorn", "b", 1},
                     {kCt101, kNode, "halvorn", "", 1}}),
              taken(*w));
    // An environment the cache does not know still gets its items.
    w->handleEvent(statusEvent(kCt102));
    EXPECT_EQ(3u, taken(*w).size());
    // An event about no environment (the invalid EID) gives none.
    w->handleEvent(statusEvent("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(taken(*w).empty());
}

TEST_F(WatcherTransform, EventsOfOtherCategoriesAndMismatchedDataAreGeneric) {
    auto w = watcher("progress");
    QXL::QXLEvent other = statusEvent(kCt101, "other");
    // The data still carries ct101's EID, but for a category the watcher does not know it is not
    // used, and the item comes out generic.
    other.category = 77;
    w->handleEvent(other);
    // A configuration event whose data is of the status class: its EID is
    // not trusted, the item is generic.
    QXL::QXLEvent mismatched = statusEvent(kCt101, "mismatched");
    mismatched.category = QXL::QXLEnvConfigEvent::category;
    w->handleEvent(mismatched);
    // This event has a known category but a null data pointer, which has to be handled without
    // reading an EID.
    QXL::QXLEvent empty;
    empty.category = QXL::QXLResourceAlertData::category;
    empty.name = "nodata";
    w->handleEvent(empty);
    EXPECT_EQ((Items{{"", "", "", "other", 0}, {"", "", "", "mismatched", 0}, {"", "", "", "nodata", 0}}),
              taken(*w));
}

TEST_F(WatcherTransform, ProgressGivesOneItemPerEnvironmentInEidOrder) {
    auto w = watcher("three");
    QXL::QXLRequestProgressData data("op1");
    data.operation = "xslt.backup";
    // ct102 is inserted first, yet ct101's item is expected first: the order is that of the EIDs,
    // not of insertion. ct102's item keeps its EID and flag 1 although its parent and type are not
    // found.
    data.eids.eids.insert(eid(kCt102));
    data.eids.eids.insert(eid(kCt101));
    w->handleProgress(data);
    // Without any EIDs the record still gives one item, a generic one with flag 0.
    QXL::QXLRequestProgressData generic("op2");
    generic.operation = "xslt.restart";
    w->handleProgress(generic);
    EXPECT_EQ((Items{{kCt101, kNode, "halvorn", "xslt.backup", 1},
                     {kCt102, "", "", "xslt.backup", 1},
                     {"", "", "", "xslt.restart", 0}}),
              taken(*w));
}

// A failed transformation costs only its own record. The same watcher handles "bad" and then
// "good", which shows that the failure leaves nothing behind to disturb the next one.
TEST_F(WatcherTransform, ABadTransformerOrOutputGivesNoItemsAndTheNextRecordWorks) {
    auto picky = watcher("picky");
    picky->handleEvent(statusEvent(kCt101, "bad"));
    EXPECT_TRUE(taken(*picky).empty());
    EXPECT_NE(std::string::npos, log.text().find("QXCPWatcher::eventRawData: failed to tranform 'qxaevents' event"));
    picky->handleEvent(statusEvent(kCt101, "good"));
    EXPECT_EQ((Items{{kCt101, kNode, "halvorn", "good", 1}}), taken(*picky));

    // Lines are the result elements below the root. This sheet's root is itself named result, so
    // there is nothing to collect.
    auto root = watcher("root");
    root->handleEvent(statusEvent(kCt101));
    EXPECT_TRUE(taken(*root).empty()) << "a root named result is no line";

    auto missing = watcher("missing");
    missing->handleEvent(statusEvent(kCt101));
    EXPECT_TRUE(taken(*missing).empty());
    EXPECT_NE(std::string::npos,
              log.text().find("failed to find transformation for event subscription 'qxaevents'"));
}

TEST_F(WatcherTransform, TransformersRunUnderThePagesSecurityRules) {
    auto writes = watcher("writes");
    writes->handleEvent(statusEvent(kCt101));
    EXPECT_NE(0, ::access((dir.path() + "/written.txt").c_str(), F_OK)) << "a transformer wrote a file";
    // The forbidden write makes the whole transformation fail, so the "wrote" line written after
    // it is not queued either.
    EXPECT_TRUE(taken(*writes).empty());

    auto reads = watcher("reads");
    reads->handleEvent(statusEvent(kCt101));
    // A refused read, unlike a refused write, does not stop the transformation: document() yields
    // nothing, and the item arrives with empty brackets.
    EXPECT_EQ((Items{{kCt101, kNode, "halvorn", "[]", 1}}), taken(*reads)) << "read outside the stylesheets";
}

TEST_F(WatcherTransform, WithoutPollingSessionsNothingIsTransformed) {
    auto w = watcher("three");
    w->queue().dropCursor("s");
    // Cleared so that the search below covers only the two calls that follow, not the messages
    // from starting the watcher.
    log.clear();
    w->handleEvent(statusEvent(kCt101));
    w->handleProgress(QXL::QXLRequestProgressData("op"));
    EXPECT_EQ(0u, w->queue().size());
    // An empty queue alone would not show that the work was skipped; that no eventRawData message
    // was logged either supports it.
    EXPECT_EQ(std::string::npos, log.text().find("eventRawData")) << log.text();
}

}  // namespace
