/*
 * Keeps finished documents in one list guarded by one mutex, where a hit moves to the front, so
 * the tail is the entry unused for longest. A caller tries find first and, on a miss, builds the
 * document without holding the lock and passes it to keep. Two threads can miss together, so keep
 * looks again before it inserts.
 */
#include "vocabulary_document_cache.h"

#include <iterator>
#include <utility>

#include <libxml/xpath.h>

namespace {

// The same vocabularies: the same names and versions, each the same object.
bool sameVocabularies(const QXCPVocabularies& a, const QXCPVocabularies& b) {
    if (a.size() != b.size()) return false;
    // Equal sizes let y advance with x without an end check of its own. Names count as equal when
    // neither sorts before the other.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->second != y->second || x->first < y->first || y->first < x->first) return false;
    }
    return true;
}

}  // namespace

VocabularyDocumentCache& VocabularyDocumentCache::instance() {
    static VocabularyDocumentCache cache;
    return cache;
}

VocabularyDocumentCache::Entries::iterator VocabularyDocumentCache::lookUp(const QXL::QXLEID& node,
                                                                          const std::string& query,
                                                                          const QXCPVocabularies& vocabularies) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->node != node || it->query != query || !sameVocabularies(it->vocabularies, vocabularies)) continue;
        // splice relinks the node without copying it, and it changes the list even for find, so a
        // plain read needs the lock too.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return m_entries.begin();
    }
    return m_entries.end();
}

VocabularyDocumentCache::Document VocabularyDocumentCache::find(const QXL::QXLEID& node, const std::string& query,
                                                               const QXCPVocabularies& vocabularies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = lookUp(node, query, vocabularies);
    // The shared pointer is copied before the lock is released, so an eviction right afterwards
    // cannot free the caller's document.
    return found == m_entries.end() ? Document() : found->document;
}

VocabularyDocumentCache::Document VocabularyDocumentCache::keep(const QXL::QXLEID& node, const std::string& query,
                                                               const QXCPVocabularies& vocabularies,
                                                               XmlDocOwner doc) {
    if (!doc) return Document();
    // Ordered before anyone else can see it: later readers only read.
    xmlXPathOrderDocElems(doc.get());
    Document shared(std::move(doc));
    // Dropped entries are freed outside the lock: a document's last owner
    // frees its whole tree.
    Entries dropped;
    // Locals are destroyed in reverse order: declared after shared and dropped, the lock is
    // released before either can free a tree.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = lookUp(node, query, vocabularies);
    if (found != m_entries.end()) return found->document;
    // With 32 entries held this makes 33, and the loop below moves just the tail out.
    m_entries.push_front(Entry{node, query, vocabularies, shared});
    ++m_kept;
    while (m_entries.size() > kCapacity) dropped.splice(dropped.begin(), m_entries, std::prev(m_entries.end()));
    return shared;
}

unsigned long VocabularyDocumentCache::kept() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept;
}

std::vector<VocabularyDocumentCache::Document> VocabularyDocumentCache::documents() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Document> out;
    for (const Entry& e : m_entries) out.push_back(e.document);
    return out;
}
