// The vocabulary documents of kp:get-voc kept for the process. Every page
// asks the same node the same question of the same vocabularies, and making
// the answer's document each time cost a page worker about 150 thousand
// instructions; a kept document is handed to later calls as it is.
//
// A document is kept under what it was made of: the node asked about, the
// query's text and the very vocabulary objects of the operator's memo it
// was read from (compared by identity). A memo that loads a node's
// vocabularies anew holds new objects, so its next answer is made afresh; an
// entry holds on to the objects it names, so that no later vocabulary can
// take one's address while the entry could still be found by it.
//
// At most kCapacity documents are kept, the least recently used dropped
// first. A document is handed out shared: one that is dropped lives on until
// the last transformation reading it lets go. Documents are read-only once
// kept; their elements are put in document order before, because libxml2
// would otherwise work that order out anew (it never writes it into a
// document itself, libxslt does so only for the documents it loads).
//
// The cache may be used from several threads at once.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "sdk/guid.h"
#include "vocabulary.h"
#include "protocol/xml_owners.h"

class VocabularyDocumentCache {
public:
    static constexpr std::size_t kCapacity = 32;

    typedef std::shared_ptr<xmlDoc> Document;

    static VocabularyDocumentCache& instance();

    // The document kept for the node, query and vocabularies; null when
    // there is none.
    Document find(const QXL::QXLEID& node, const std::string& query, const QXCPVocabularies& vocabularies);
    // Keeps `doc` (null: nothing is kept) as the answer for the node, query
    // and vocabularies and answers it shared, its elements ordered. Should
    // another thread have kept an answer for them meanwhile, that one is
    // answered and `doc` freed.
    Document keep(const QXL::QXLEID& node, const std::string& query, const QXCPVocabularies& vocabularies,
                  XmlDocOwner doc);

    // How many documents this cache has taken in since the process started
    // (for tests and diagnostics).
    unsigned long kept() const;
    // The documents kept now, most recently used first.
    std::vector<Document> documents() const;

private:
    struct Entry {
        QXL::QXLEID node;
        std::string query;
        QXCPVocabularies vocabularies;
        Document document;
    };
    typedef std::list<Entry> Entries;

    // The entry for the key, moved to the front; end() when there is none.
    // The lock is held.
    Entries::iterator lookUp(const QXL::QXLEID& node, const std::string& query, const QXCPVocabularies& vocabularies);

    mutable std::mutex m_mutex;
    Entries m_entries;  // most recently used first
    unsigned long m_kept = 0;
};
