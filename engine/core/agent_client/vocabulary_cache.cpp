// The per-owner memo of vocabularies and the load of one node's
// vocabularies out of the cache file.
#include <memory>

#include "protocol/element_ids.h"
#include "vocabulary.h"

namespace {
// Protocol ids of a node vocabulary map's items.
constexpr int kName = QXL::elementId("name");
constexpr int kVersion = QXL::elementId("version");
const char kNodeCategory[] = "node-vocabulary-map";
}  // namespace

QXCPVocabularyCache::QXCPVocabularyCache() {}

QXCPVocabularyCache::~QXCPVocabularyCache() {}

QXCPVocabularies QXCPVocabularyCache::get(const QXL::QXLEID& node,
                                          boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser) {
    std::map<QXL::QXLEID, QXL::QXLVocMap::IDSet>::const_iterator known = m_nodes.find(node);
    if (known == m_nodes.end()) {
        QXCPVocabularies result;
        if (load_node_vocabularies(node, accesser, result) == 0) {
            QXL::QXLVocMap::IDSet& ids = m_nodes[node];
            for (const QXCPVocabularies::value_type& entry : result) {
                m_vocabularies.insert(entry);
                ids.insert(entry.first);
            }
        }
        // After a failure nothing is remembered: the next call tries again.
        return result;
    }
    QXCPVocabularies result;
    for (const QXL::QXLVocID& id : known->second) {
        QXCPVocabularies::const_iterator found = m_vocabularies.find(id);
        if (found != m_vocabularies.end()) result.insert(*found);
    }
    return result;
}

int load_node_vocabularies(const QXL::QXLEID& node, boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser,
                           QXCPVocabularies& out) {
    boost::shared_ptr<QXL::QXLVocMap> map = read_node_voc_map(node);
    if (!map) map = fetch_node_voc_map(node, accesser);
    if (!map) return -1;
    std::unique_ptr<QXL::QXLVocIterator> listed(map->readCategory(kNodeCategory));
    if (!listed) return -1;
    int rc = listed->firstParameter();
    if (rc != 0) return rc;

    // A list that cannot be taken counts as one without entries.
    boost::intrusive_ptr<QXL::QXLVocCache> cache = open_voc_cache();
    QXL::QXLVocListSP entries = cache ? cache->getList() : QXL::QXLVocListSP();
    do {
        std::string name, version;
        if (listed->getValue(name, kName) != 0 || listed->getValue(version, kVersion) != 0) continue;
        QXL::QXLVocID id(name.c_str(), version);
        QXL::QXLVocKey key;
        QXL::QXLVocBasic::generateID(key, id);
        const QXL::QXLVocBasic* entry = entries ? entries->get(key) : nullptr;
        // A listed vocabulary missing from the file is left out, not fetched.
        if (!entry) continue;
        QXL::QXLVocMap one(entry->getVoc(), QXL::QXLVocMap::IDSet());
        std::unique_ptr<QXL::QXLVocMapIterator> at(one.read());
        if (!at || at->firstVocabulary() != 0) continue;
        boost::intrusive_ptr<QXL::QXLVocPrototype> vocabulary(new QXL::QXLVocPrototype(nullptr));
        if (at->getObject(*vocabulary, QXL::QXLVocPrototype::Reader(), 0) == 0) out[id] = vocabulary;
    } while (listed->nextParameter() == 0);
    return 0;
}
