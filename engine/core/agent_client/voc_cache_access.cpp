// The vocabulary cache file as the panel uses it: opening it, reading a
// node vocabulary map out of it, and filling it from the agent.
#include <memory>
#include <vector>

#include "file_paths.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sync_access.h"
#include "vocabulary.h"

// Used on both sides of the cache: read_node_voc_map builds its lookup key from this text, and
// new_voc_map_message writes it into the map as the vocversion item. After a change, lookups ask
// for a different key, so nodes stored under the old text are fetched again.
const char QXCP_NODE_VOC_MAP_VERSION[] = "4.0.0-1";

namespace {
// Protocol ids of the vocabulary layout.
constexpr int kVocabulary = QXL::elementId("vocabulary");
constexpr int kItem = QXL::elementId("item");
constexpr int kParamId = QXL::elementId("id");
constexpr int kCategory = QXL::elementId("category");
constexpr int kData = QXL::elementId("data");
constexpr int kName = QXL::elementId("name");
constexpr int kVersion = QXL::elementId("version");

// Appends the item that lists one vocabulary of the node and returns to
// the vocabulary element.
int list_vocabulary(QXL::QXLMessageIterator& at, const QXL::QXLVocID& id) {
    if (at.newChild(kItem) != 0) return -1;
    // The first failing putValue skips the others, yet seekParent still runs, so the iterator is
    // back on the vocabulary element and the next item becomes a sibling of this one, not its
    // child.
    int rc = at.putValue(std::string("single-node-vocabulary"), kParamId);
    if (rc == 0) rc = at.putValue(std::string("node-vocabulary-map"), kCategory);
    if (rc == 0) rc = at.putValue(std::string(id.getName().c_str()), kName);
    if (rc == 0) rc = at.putValue(std::string(id.getVersion().c_str()), kVersion);
    at.seekParent();
    return rc;
}
}  // namespace

boost::intrusive_ptr<QXL::QXLVocCache> open_voc_cache() {
    return QXL::QXLVocCache::createInstance(get_voc_cache_path());
}

boost::shared_ptr<QXL::QXLVocMap> read_node_voc_map(const QXL::QXLEID& node) {
    boost::intrusive_ptr<QXL::QXLVocCache> cache = open_voc_cache();
    if (!cache) return boost::shared_ptr<QXL::QXLVocMap>();
    QXL::QXLVocKey key;
    QXL::QXLVocBasic::generateID(key, QXL::QXLVocID(node.toString().c_str(), QXCP_NODE_VOC_MAP_VERSION));
    QXL::QXLVocListSP entries = cache->getList();
    // A cache that gives no list counts the same as one without this key: both end in the empty
    // pointer that makes load_node_vocabularies turn to the agent.
    const QXL::QXLVocBasic* entry = entries ? entries->get(key) : nullptr;
    if (!entry) return boost::shared_ptr<QXL::QXLVocMap>();
    return boost::shared_ptr<QXL::QXLVocMap>(new QXL::QXLVocMap(entry->getVoc(), QXL::QXLVocMap::IDSet()));
}

boost::shared_ptr<QXL::QXLVocMap> fetch_node_voc_map(const QXL::QXLEID& node,
                                                     boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser) {
    boost::shared_ptr<QXL::QXLVocMap> fetched(new QXL::QXLVocMap(nullptr, QXL::QXLVocMap::IDSet()));
    {
        // The access and the client over it live only in this block, so both are released before
        // the cache file is opened.
        boost::intrusive_ptr<QXCPSyncAccess> access(new QXCPSyncAccess(accesser));
        QXL::QXLSystemAgent system(node, access);
        const std::vector<std::string> all;
        if (system.getVocabulary(fetched.get(), all, all, all) != 0) return boost::shared_ptr<QXL::QXLVocMap>();
    }

    const std::string nodeText = node.toString();
    boost::intrusive_ptr<QXL::QXLVocCache> cache = open_voc_cache();
    QXL::auto_destroy<QXL::QXLMessage> listing(new_voc_map_message(nodeText));
    if (!cache || !listing.get()) return boost::shared_ptr<QXL::QXLVocMap>();
    std::unique_ptr<QXL::QXLMessageIterator> at(listing->newIterator());
    // Stands on the vocabulary element, which already holds the vocversion item; list_vocabulary
    // adds beside it, so a node with two vocabularies ends with three items.
    if (!at || at->seek(kVocabulary) != 0) return boost::shared_ptr<QXL::QXLVocMap>();

    std::unique_ptr<QXL::QXLVocMapIterator> vocabularies(fetched->read());
    if (vocabularies && vocabularies->firstVocabulary() == 0) {
        do {
            QXL::QXLVocID id = vocabularies->getVocID();
            cache->insert(id.getName(), vocabularies.get());
            list_vocabulary(*at, id);
        } while (vocabularies->nextVocabulary() == 0);
    }

    // Stored also when the node has no vocabulary: its map then lists none.
    QXL::QXLVocMap stored(listing->copy(false), QXL::QXLVocMap::IDSet());
    std::unique_ptr<QXL::QXLVocMapIterator> root(stored.read());
    // The node's map goes in after the vocabularies it lists: once a process finds this map it no
    // longer asks the agent, so its entries have to be stored first.
    if (root && root->seekRoot() == 0) cache->insert(QXL::QXLVocID::Text(nodeText), root.get());
    root.reset();

    // Read back: what is answered is what the file holds.
    return read_node_voc_map(node);
}

QXL::QXLMessage* new_voc_map_message(const std::string& nodeText) {
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("packet") != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    // The chain stops at the first non-zero result, and the auto_destroy then frees the partly
    // built message.
    if (!it || it->newChild(kVocabulary) != 0 || it->putValue(nodeText, kName) != 0 || it->newChild(kItem) != 0 ||
        it->putValue(std::string("vocversion"), kParamId) != 0 ||
        it->putValue(std::string("vocabulary"), kCategory) != 0 ||
        it->putValue(std::string(QXCP_NODE_VOC_MAP_VERSION), kData) != 0)
        return nullptr;
    // The iterator works on the message, so it goes before ownership passes to the caller.
    it.reset();
    return message.release();
}
