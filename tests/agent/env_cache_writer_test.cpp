/*
 * Checks that a store written out with writeEnvCache reads back through the QXL cache with the
 * same values. The writing tests fill an in-memory store, directly or from fixture XML, write it
 * to a path in a temporary directory and then open that file with initEnvCache. The cache is one
 * object for the whole process, reached through envCache(), so the list is taken and finiEnvCache
 * called before the records are looked at. Refusals are covered on both sides: the fixture loader
 * turns down bad details, the writer a bad identifier.
 */
#include "env_cache_writer.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "qxl/env_cache.h"
#include "qxl/env_manager.h"
#include "support/test_support.h"

namespace {

using qxagent::AgentStore;
using qxagent::NodeRecord;
using qxcp_test::TempDir;

const char NODE[] = "00000000-0000-0000-0000-0000000000aa";

// The status is fixed at 3 so that a test can recognise it in the record read back.
NodeRecord node(const std::string& eid, const std::string& parent, const std::string& name, const std::string& type) {
    NodeRecord n;
    n.eid = eid;
    n.parent = parent;
    n.name = name;
    n.type = type;
    n.status = 3;
    return n;
}

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed open the caller therefore goes on with a null pointer.
std::unique_ptr<AgentStore> memoryStore() {
    std::string error;
    std::unique_ptr<AgentStore> store = AgentStore::open(":memory:", &error);
    EXPECT_TRUE(store) << error;
    return store;
}

QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    EXPECT_EQ(0, eid.fromString(text));
    return eid;
}

TEST(EnvCacheWriter, WritesEveryNodeWithTypeAndANameThatFits) {
    TempDir dir;
    std::unique_ptr<AgentStore> store = memoryStore();
    // 62 ASCII bytes then a two-byte character: byte 63 falls inside it.
    std::string longName = std::string(62, 'a') + "\xc3\xa9" + "tail";
    const char VM[] = "00000000-0000-0000-0000-0000000000bb";
    const char CT[] = "00000000-0000-0000-0000-0000000000cc";
    // The node goes in first because the other two name it as their parent. Its own parent is
    // empty and has to come back as an empty identifier.
    ASSERT_EQ(0, store->addNode(node(NODE, "", "node", "hn")));
    ASSERT_EQ(0, store->addNode(node(VM, NODE, "vm1", "vm")));
    ASSERT_EQ(0, store->addNode(node(CT, NODE, longName, "ct")));

    std::string path = dir.file("qxagent.cache"), error;
    ASSERT_EQ(0, qxagent::writeEnvCache(*store, path, &error)) << error;
    ASSERT_EQ(0, QXL::initEnvCache(path, false)) << strerror(errno);
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    // The list is held by a counted pointer, so it stays usable after the cache is closed.
    QXL::finiEnvCache();
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ("hn", list->getEnv(eidOf(NODE))->getType());
    EXPECT_TRUE(list->getEnv(eidOf(NODE))->getParentEID().isEmpty());
    EXPECT_EQ("vm", list->getEnv(eidOf(VM))->getType());
    QXL::QXLEnvCache::EnvValuesList::value_type ct = list->getEnv(eidOf(CT));
    EXPECT_EQ("ct", ct->getType());
    EXPECT_EQ(3, ct->getStatus().state);
    EXPECT_TRUE(ct->getParentEID() == eidOf(NODE));
    // The name has 62 + 2 + 4 = 68 bytes. Keeping 63 of them would leave a lone \xc3, which is not
    // valid UTF-8, so the whole character goes and 62 bytes remain.
    EXPECT_EQ(std::string(62, 'a'), ct->getName()) << "cut before the character that does not fit";
}

// What a fixture tells of an environment reaches its record in the cache.
TEST(EnvCacheWriter, FixtureDetailsReachTheRecords) {
    TempDir dir;
    std::unique_ptr<AgentStore> store = memoryStore();
    const char CT[] = "00000000-0000-0000-0000-0000000000cc";
    // One fixture covers lists split at spaces (child_types, addresses), numbers given as text
    // (veid, alert) and limits with and without their enforced attribute.
    const std::string fixture =
        std::string("<agent><node eid='") + NODE +
        "' name='n' status='6' os='Linux' platform='Linux' kernel='6.1' os_version='12' child_types='ct vm'>"
        "<node eid='" + CT + "' name='c' type='ct' status='7' transition='2' os='debian-12' platform='linux'"
        " addresses='192.0.2.9 2001:db8::9' veid='101' memory_mode='ubc' private='/vz/private/101' alert='1'>"
        "<limit name='kmemsize' soft='100' hard='unlimited' enforced='true'/>"
        "<limit name='diskspace' soft='1' hard='2'/></node></node></agent>";
    std::string error;
    ASSERT_EQ(0, qxagent::loadFixtureText(*store, fixture, &error)) << error;
    std::string path = dir.file("qxagent.cache");
    ASSERT_EQ(0, qxagent::writeEnvCache(*store, path, &error)) << error;
    ASSERT_EQ(0, QXL::initEnvCache(path, false)) << strerror(errno);
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    QXL::finiEnvCache();

    QXL::QXLEnvCache::EnvValuesList::value_type node = list->getEnv(eidOf(NODE));
    ASSERT_TRUE(node);
    QXL::QXLOS os;
    ASSERT_EQ(0, node->getConfig().getOS(os));
    EXPECT_TRUE(os == QXL::QXLOS("Linux", "Linux", "6.1", "12"));
    QXL::QXLOptionalProperty<std::set<std::string> > types;
    ASSERT_EQ(0, node->getConfig().getChildTypes(types));
    EXPECT_EQ((std::set<std::string>{"ct", "vm"}), types.get());
    // The node has no alert attribute, which reads back as 0.
    EXPECT_EQ(0, node->getAlertType());
    QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
    ASSERT_EQ(0, node->getConfig().getIPAddresses(addresses));
    EXPECT_FALSE(addresses.isSpecified()) << "a node without addresses has no list";

    QXL::QXLEnvCache::EnvValuesList::value_type ct = list->getEnv(eidOf(CT));
    ASSERT_TRUE(ct);
    EXPECT_EQ(7, ct->getStatus().state);
    EXPECT_EQ(2, ct->getStatus().transition);
    EXPECT_EQ(1, ct->getAlertType());
    ASSERT_EQ(0, ct->getConfig().getOS(os));
    // The platform comes first and the os attribute second. Only this record can show the order,
    // since the node has "Linux" for both.
    EXPECT_TRUE(os == QXL::QXLOS("linux", "debian-12"));
    ASSERT_EQ(0, ct->getConfig().getIPAddresses(addresses));
    EXPECT_EQ((std::vector<std::string>{"192.0.2.9", "2001:db8::9"}), addresses.get()) << "in the fixture's order";
    QXA::QXAEnvConfig platform(ct->getVEConfig());
    int veid = 0;
    ASSERT_EQ(0, platform.getVeid(veid));
    EXPECT_EQ(101, veid);
    QXL::QXLOptionalProperty<std::string> mode;
    ASSERT_EQ(0, platform.getSLMMode(mode));
    EXPECT_EQ("ubc", mode.get());
    std::string area;
    ASSERT_EQ(0, platform.getVEPrivate(area));
    EXPECT_EQ("/vz/private/101", area);
    QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
    ASSERT_EQ(0, ct->getVEConfig().getQoSes(limits));
    ASSERT_EQ(2u, limits->size());
    // The limits come back as a sorted set, so diskspace is first although the fixture lists
    // kmemsize before it.
    EXPECT_EQ("diskspace", limits->begin()->name);
    EXPECT_EQ(2, limits->begin()->hard);
    // A limit that says nothing of enforcement reads back as not enforced.
    EXPECT_FALSE(limits->begin()->enforced);
    EXPECT_EQ(QXL::QXLQoS::unlimited, limits->rbegin()->hard);
    EXPECT_TRUE(limits->rbegin()->enforced);
}

// Each case spoils one detail of a node that is otherwise complete, either in its attributes or in
// its child elements.
TEST(EnvCacheWriter, BadDetailsInAFixtureAreRefused) {
    const struct {
        const char* what;
        const char* attributes;
        const char* children;
    } cases[] = {
        {"veid no number", " veid='x'", ""},
        {"negative veid", " veid='-5'", ""},
        {"alert no number", " alert='high'", ""},
        {"limit without name", "", "<limit soft='1'/>"},
        {"limit no number", "", "<limit name='a' soft='1k'/>"},
        {"limit twice", "", "<limit name='a'/><limit name='a'/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case keeps anything an earlier load left behind from causing the
        // refusal.
        std::unique_ptr<AgentStore> store = memoryStore();
        std::string error;
        EXPECT_NE(0, qxagent::loadFixtureText(*store,
                                              std::string("<agent><node eid='") + NODE + "' name='n' status='6'" +
                                                  c.attributes + ">" + c.children + "</node></agent>",
                                              &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(EnvCacheWriter, ANodeWithoutAValidEidLeavesTheOldFile) {
    TempDir dir;
    std::unique_ptr<AgentStore> store = memoryStore();
    // The path already has content, so a writer that truncated the file before checking the
    // records would be caught.
    std::string path = dir.write("qxagent.cache", "old"), error;
    // The store takes this identifier without complaint; it is the writer that has to turn it
    // down.
    ASSERT_EQ(0, store->addNode(node("not-a-guid", "", "node", "hn")));
    EXPECT_EQ(-1, qxagent::writeEnvCache(*store, path, &error));
    EXPECT_NE(std::string::npos, error.find("not-a-guid")) << error;
    EXPECT_EQ("old", qxcp_test::read_file(path));
}

}  // namespace
