// The agent's vocabularies as the panel keeps them, in three levels:
//
//   - QXCPVocabularyCache, a per-owner memo: after one successful load of a
//     node it answers that node from memory;
//   - the vocabulary cache file (get_voc_cache_path), shared by every
//     process: each fetched vocabulary under its name and version, and per
//     node a node vocabulary map, itself a vocabulary named by the node's EID
//     (version "4.0.0-1") whose category "node-vocabulary-map" lists the
//     node's vocabularies by name and version;
//   - the agent, asked (system/get_vocabulary) only by a process that finds
//     no node vocabulary map for the node in the file.
//
// What is answered is always what the file holds: a fetched node is stored
// and read back, so a file that cannot be used yields no vocabulary.
#pragma once

#include <map>
#include <set>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/voc_cache.h"
#include "qxl/voc_map.h"
#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/voc_id.h"

// Vocabularies by name, then version.
typedef std::map<QXL::QXLVocID, boost::intrusive_ptr<QXL::QXLVocPrototype> > QXCPVocabularies;

// The version under which a node vocabulary map is stored.
extern const char QXCP_NODE_VOC_MAP_VERSION[];  // "4.0.0-1"

class QXCPVocabularyCache {
public:
    QXCPVocabularyCache();
    ~QXCPVocabularyCache();
    QXCPVocabularyCache(const QXCPVocabularyCache&) = delete;
    QXCPVocabularyCache& operator=(const QXCPVocabularyCache&) = delete;

    // The vocabularies of node (a new map). A node not loaded yet is read
    // from the cache file, fetched over `accesser` when the file does not
    // know it; it is remembered only when that load succeeds. A remembered
    // node is answered from memory, one vocabulary per name.
    QXCPVocabularies get(const QXL::QXLEID& node, boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser);

private:
    QXCPVocabularies m_vocabularies;
    std::map<QXL::QXLEID, QXL::QXLVocMap::IDSet> m_nodes;
};

// Fills out with the node's vocabularies from the cache file, fetching the
// node vocabulary map when the file lacks it. 0 when the node vocabulary
// map lists at least one vocabulary; -1 without a node vocabulary map or
// its category; else the non-zero result of its first parameter.
int load_node_vocabularies(const QXL::QXLEID& node, boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser,
                           QXCPVocabularies& out);
// The node vocabulary map from the cache file; empty when it holds none.
boost::shared_ptr<QXL::QXLVocMap> read_node_voc_map(const QXL::QXLEID& node);
// Fetches the node's vocabularies from the agent, stores each and the node
// vocabulary map in the cache file and reads the map back; empty on failure
// (nothing is stored when the agent fails).
boost::shared_ptr<QXL::QXLVocMap> fetch_node_voc_map(const QXL::QXLEID& node,
                                                     boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser);
// A new node vocabulary map message holding only its version parameter;
// null when no message can be made. The caller owns it.
QXL::QXLMessage* new_voc_map_message(const std::string& nodeText);
// The cache file, opened afresh; empty when it cannot be used.
boost::intrusive_ptr<QXL::QXLVocCache> open_voc_cache();
