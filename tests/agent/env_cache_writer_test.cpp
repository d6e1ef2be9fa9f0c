#include "env_cache_writer.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>

#include "qxl/env_cache.h"
#include "support/test_support.h"

namespace {

using qxagent::AgentStore;
using qxagent::NodeRecord;
using qxcp_test::TempDir;

const char NODE[] = "00000000-0000-0000-0000-0000000000aa";

NodeRecord node(const std::string& eid, const std::string& parent, const std::string& name, const std::string& type) {
    NodeRecord n;
    n.eid = eid;
    n.parent = parent;
    n.name = name;
    n.type = type;
    n.status = 3;
    return n;
}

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
    ASSERT_EQ(0, store->addNode(node(NODE, "", "node", "hn")));
    ASSERT_EQ(0, store->addNode(node(VM, NODE, "vm1", "vm")));
    ASSERT_EQ(0, store->addNode(node(CT, NODE, longName, "ct")));

    std::string path = dir.file("qxagent.cache"), error;
    ASSERT_EQ(0, qxagent::writeEnvCache(*store, path, &error)) << error;
    ASSERT_EQ(0, QXL::initEnvCache(path, false)) << strerror(errno);
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    QXL::finiEnvCache();
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ(0, list->getEnv(eidOf(NODE))->type);
    EXPECT_TRUE(list->getEnv(eidOf(NODE))->parent.isEmpty());
    EXPECT_EQ(2, list->getEnv(eidOf(VM))->type);
    QXL::QXLEnvCache::EnvValuesList::value_type ct = list->getEnv(eidOf(CT));
    EXPECT_EQ(1, ct->type);
    EXPECT_EQ(3, ct->status);
    EXPECT_TRUE(ct->parent == eidOf(NODE));
    EXPECT_EQ(std::string(62, 'a'), ct->name) << "cut before the character that does not fit";
}

TEST(EnvCacheWriter, ANodeWithoutAValidEidLeavesTheOldFile) {
    TempDir dir;
    std::unique_ptr<AgentStore> store = memoryStore();
    std::string path = dir.write("qxagent.cache", "old"), error;
    ASSERT_EQ(0, store->addNode(node("not-a-guid", "", "node", "hn")));
    EXPECT_EQ(-1, qxagent::writeEnvCache(*store, path, &error));
    EXPECT_NE(std::string::npos, error.find("not-a-guid")) << error;
    EXPECT_EQ("old", qxcp_test::read_file(path));
}

}  // namespace
