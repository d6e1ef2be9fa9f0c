// The panel's vocabularies against a fake agent: a node is fetched once and
// stored in the cache file, later loads come from the file and a memo's
// remembered nodes from memory; failures answer empty and are not
// remembered; a cache file that cannot be used is never trusted.
#include "vocabulary.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_paths.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "support/test_support.h"
#include "sync_access.h"

namespace {

constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");
constexpr int kName = QXL::elementId("name");
constexpr int kVersion = QXL::elementId("version");
constexpr int kVocabulary = QXL::elementId("vocabulary");
constexpr int kItem = QXL::elementId("item");
constexpr int kParamId = QXL::elementId("id");
constexpr int kCategory = QXL::elementId("category");
constexpr int kData = QXL::elementId("data");

using namespace QXL;
using qxcp_test::TempDir;

typedef std::vector<std::string> Texts;

QXLEID makeEID(const char* text) {
    QXLEID eid;
    eid.fromString(text);
    return eid;
}

const QXLEID kNode = makeEID("0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b");
const QXLEID kEmptyNode = makeEID("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01");

std::string item(const std::string& id, const std::string& category, const std::string& value) {
    return "<item><id>" + id + "</id><category>" + category + "</category><data>" + value + "</data></item>";
}

std::string vocabulary(const std::string& name, const std::string& version, const std::string& items = "") {
    return "<vocabulary><name>" + name + "</name>" + item("vocversion", "vocabulary", version) + items +
           "</vocabulary>";
}

// The agent's system manager as far as vocabularies go: the vocabularies of
// the request's "/dst/host" ("" for a request without one), or an error.
class FakeAgent : public QXLAccesserPrototype {
public:
    FakeAgent() : QXLAccesserPrototype(nullptr, nullptr), m_name("qxaclient1") {}
    ~FakeAgent() override {
        for (QXLMessage* m : inbox) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    bool send(QXLMessage* request, int) override {
        auto_destroy<QXLMessage> owned(request);
        std::unique_ptr<QXLMessageIterator> in(request->newIterator());
        if (in->seek(std::string("/data/system/get_vocabulary")) != 0) return false;
        ++asked;
        std::string host;
        in->seek(std::string("/dst/host")) == 0 ? (void)in->getValue(host, 0) : (void)(host = "<none>");
        hosts.push_back(host);
        QXLMessage* reply = request->genReply("system");
        std::unique_ptr<QXLMessageIterator> out(reply->newIterator());
        if (errorCode) {
            out->newChild("data/error");
            out->putValue(errorCode, kCode);
            out->putValue(std::string("refused"), kMessage);
        } else {
            out->newChild("data/system");
            for (const std::string& v : nodes[host == "<none>" ? std::string() : host])
                EXPECT_EQ(0, out->deserializeToChild(v.c_str())) << v;
        }
        inbox.push_back(reply);
        return true;
    }
    QXLMessage* receive() override {
        if (inbox.empty()) return nullptr;
        QXLMessage* m = inbox.front();
        inbox.pop_front();
        return m;
    }

    std::map<std::string, Texts> nodes;
    int errorCode = 0;
    int asked = 0;
    Texts hosts;
    std::deque<QXLMessage*> inbox;

private:
    std::string m_name;
};

// "name version" of each vocabulary, in order.
Texts ids(const QXCPVocabularies& vocabularies) {
    Texts out;
    for (const auto& entry : vocabularies)
        out.push_back(std::string(entry.first.getName().c_str()) + " " + entry.first.getVersion().c_str());
    return out;
}

// "name version" of each vocabulary of a map.
Texts ids(const boost::shared_ptr<QXLVocMap>& map) {
    Texts out;
    std::unique_ptr<QXLVocMapIterator> it(map ? map->read() : nullptr);
    if (!it || it->firstVocabulary() != 0) return out;
    do {
        QXLVocID id = it->getVocID();
        out.push_back(std::string(id.getName().c_str()) + " " + id.getVersion().c_str());
    } while (it->nextVocabulary() == 0);
    return out;
}

class VocabularyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
        for (const char* dir : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((root.path() + dir).c_str(), 0755);
        agent->nodes[kNode.toString()] = {vocabulary("States", "1.0", item("6", "state", "running")),
                                          vocabulary("Basic", "4.0.0", item("tolvaradmin", "settings", "web"))};
        agent->nodes[""] = {vocabulary("Local", "2.0")};
    }
    void TearDown() override { unsetenv("QXCP_ROOT"); }

    boost::intrusive_ptr<QXLAccesserPrototype> accesser() { return agent; }
    std::string cacheBytes() const { return qxcp_test::read_file(get_voc_cache_path()); }
    void damageCache() const { qxcp_test::write_file(get_voc_cache_path(), "QXLVOC01 not a cache file"); }

    TempDir root;
    boost::intrusive_ptr<FakeAgent> agent{new FakeAgent};
};

TEST_F(VocabularyTest, FirstLoadFetchesAndStoresLaterLoadsReadTheFileOrMemory) {
    QXCPVocabularyCache memo;
    QXCPVocabularies first = memo.get(kNode, accesser());
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(first));
    EXPECT_EQ(1, agent->asked);
    EXPECT_EQ((Texts{kNode.toString()}), agent->hosts);
    std::string value;
    EXPECT_EQ(0, first.begin()->second->getValue("settings", "tolvaradmin", value));
    EXPECT_EQ("web", value);

    // The node vocabulary map: named by the node, version "4.0.0-1", the
    // node's vocabularies listed in the agent's order.
    boost::shared_ptr<QXLVocMap> map = read_node_voc_map(kNode);
    ASSERT_TRUE(map);
    EXPECT_EQ((Texts{kNode.toString() + " 4.0.0-1"}), ids(map));
    std::unique_ptr<QXLVocIterator> listed(map->readCategory("node-vocabulary-map"));
    ASSERT_TRUE(listed);
    Texts entries;
    for (int rc = listed->firstParameter(); rc == 0; rc = listed->nextParameter()) {
        std::string id, name, version;
        listed->getID(id);
        listed->getValue(name, kName);
        listed->getValue(version, kVersion);
        entries.push_back(id + " " + name + " " + version);
    }
    EXPECT_EQ((Texts{"single-node-vocabulary States 1.0", "single-node-vocabulary Basic 4.0.0"}), entries);

    // Another memo finds the node in the file.
    QXCPVocabularyCache other;
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(other.get(kNode, accesser())));
    EXPECT_EQ(1, agent->asked);

    // Remembered nodes come from memory: a damaged file does not matter.
    damageCache();
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(memo.get(kNode, accesser())));
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(other.get(kNode, accesser())));
    EXPECT_EQ(1, agent->asked);
}

// A cache file that cannot be used sends every load to the agent and
// answers nothing: what is answered is only ever what the file holds. A
// damaged file is left as it is.
TEST_F(VocabularyTest, UnusableCacheFileIsNeverTrusted) {
    struct Case {
        const char* what;
        bool damaged;  // else: the cache's directory is missing
    } cases[] = {{"damaged file", true}, {"no directory", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent->asked = 0;
        if (c.damaged) {
            damageCache();
        } else {
            unlink(get_voc_cache_path().c_str());
            rmdir((root.path() + "/var/qxcp/ipc").c_str());
        }
        const std::string before = cacheBytes();
        QXCPVocabularyCache memo;
        EXPECT_TRUE(memo.get(kNode, accesser()).empty());
        EXPECT_TRUE(memo.get(kNode, accesser()).empty());
        EXPECT_EQ(2, agent->asked);
        EXPECT_EQ(before, cacheBytes());
    }
}

TEST_F(VocabularyTest, FailedFetchAnswersEmptyStoresNothingAndIsTriedAgain) {
    QXCPVocabularyCache memo;
    agent->errorCode = 500;
    EXPECT_TRUE(memo.get(kNode, accesser()).empty());
    EXPECT_FALSE(read_node_voc_map(kNode));
    agent->errorCode = 0;
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(memo.get(kNode, accesser())));
    EXPECT_EQ(2, agent->asked);

    // No agent link at all: the same.
    QXCPVocabularyCache unlinked;
    EXPECT_TRUE(unlinked.get(kEmptyNode, nullptr).empty());
    EXPECT_FALSE(read_node_voc_map(kEmptyNode));
}

TEST_F(VocabularyTest, ListedVocabularyMissingFromTheFileIsLeftOut) {
    // A node vocabulary map listing "Ghost", which the file does not hold.
    auto_destroy<QXLMessage> listing(new_voc_map_message(kNode.toString()));
    ASSERT_TRUE(listing.get());
    std::unique_ptr<QXLMessageIterator> at(listing->newIterator());
    ASSERT_EQ(0, at->seek(kVocabulary));
    for (const char* name : {"Ghost", "Stored"}) {
        ASSERT_EQ(0, at->newChild(kItem));
        at->putValue(std::string("single-node-vocabulary"), kParamId);
        at->putValue(std::string("node-vocabulary-map"), kCategory);
        at->putValue(std::string(name), kName);
        at->putValue(std::string("1.0"), kVersion);
        at->seekParent();
    }
    boost::intrusive_ptr<QXLVocCache> cache = open_voc_cache();
    ASSERT_TRUE(cache);
    ASSERT_EQ(0, at->seekRoot());
    ASSERT_EQ(0, cache->insert(QXLVocID::Text(kNode.toString()), at.get()));
    auto_destroy<QXLMessage> stored(new QXLBinary);
    std::string text = "<packet>" + vocabulary("Stored", "1.0") + "</packet>";
    ASSERT_EQ(0, stored->parse(&text[0]));
    std::unique_ptr<QXLMessageIterator> s(stored->newIterator());
    ASSERT_EQ(0, s->seek(kVocabulary));
    ASSERT_EQ(0, cache->insert(QXLVocID::Text("Stored"), s.get()));

    QXCPVocabularyCache memo;
    EXPECT_EQ((Texts{"Stored 1.0"}), ids(memo.get(kNode, accesser())));
    EXPECT_EQ((Texts{"Stored 1.0"}), ids(memo.get(kNode, accesser())));
    EXPECT_EQ(0, agent->asked);
}

TEST_F(VocabularyTest, TwoVersionsOfOneNameFirstBothThenTheFirstOnly) {
    agent->nodes[kNode.toString()] = {vocabulary("States", "2.0"), vocabulary("States", "1.0")};
    QXCPVocabularyCache memo;
    EXPECT_EQ((Texts{"States 1.0", "States 2.0"}), ids(memo.get(kNode, accesser())));
    EXPECT_EQ((Texts{"States 1.0"}), ids(memo.get(kNode, accesser())));
}

TEST_F(VocabularyTest, NodeWithoutVocabulariesIsStoredButNotRemembered) {
    QXCPVocabularyCache memo;
    EXPECT_TRUE(memo.get(kEmptyNode, accesser()).empty());
    boost::shared_ptr<QXLVocMap> map = read_node_voc_map(kEmptyNode);
    ASSERT_TRUE(map);
    std::unique_ptr<QXLVocIterator> version(map->readCategory("vocabulary"));
    ASSERT_EQ(0, version->firstParameter());
    std::string data;
    version->getValue(data, kData);
    EXPECT_EQ("4.0.0-1", data);
    EXPECT_NE(0, version->nextParameter());
    std::unique_ptr<QXLVocIterator> listed(map->readCategory("node-vocabulary-map"));
    EXPECT_NE(0, listed->firstParameter());

    // Not remembered: the next load reads the file again (not the agent).
    EXPECT_TRUE(memo.get(kEmptyNode, accesser()).empty());
    EXPECT_EQ(1, agent->asked);
}

TEST_F(VocabularyTest, SyncAccessAnswersTheLocalAgentsVocabulariesReadingTheFileEachTime) {
    boost::intrusive_ptr<QXCPSyncAccess> access(new QXCPSyncAccess(accesser()));
    EXPECT_EQ((Texts{"Local 2.0"}), ids(access->getVocabulary(QXLEID::EID_INVALID)));
    // The local agent's request names no node.
    EXPECT_EQ((Texts{"<none>"}), agent->hosts);

    EXPECT_EQ((Texts{"States 1.0"}), ids(access->getVocabulary(kNode, "States")));
    EXPECT_EQ((Texts{"Basic 4.0.0", "States 1.0"}), ids(access->getVocabulary(kNode)));
    EXPECT_EQ(2, agent->asked);

    // No memo between calls: a damaged file is seen at once, and the answer
    // is a map without vocabulary.
    damageCache();
    boost::shared_ptr<QXLVocMap> none = access->getVocabulary(kNode);
    ASSERT_TRUE(none);
    EXPECT_TRUE(ids(none).empty());
    EXPECT_EQ(3, agent->asked);
}

}  // namespace
