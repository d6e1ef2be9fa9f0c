// The shared index: a libxml2 hash table in the shared heap that maps a
// document's full path to its cache entry, and the reference counts of the
// entries. Used by the shared cache traits (levels 1 and 2).
//
// Lookup and count change are one step under the index semaphore (the count
// semaphore nested inside it), and so are the count's drop and the key's
// withdrawal: an entry found in the index always has a reference, and an
// entry whose count reached 0 can no longer be found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/ref_counter.h"

// The bookkeeping record of one cached document. At levels 1 and 2 records
// are built in place in the shared heap; they hold a virtual-table pointer,
// so only processes of the program image that made them use them.
class QXCPSharedCacheEntry : private QXL::noncopyable_::noncopyable {
public:
    QXCPSharedCacheEntry() : m_refCount(1), m_stamp(0) {}
    virtual ~QXCPSharedCacheEntry() {}

    std::int32_t refCount() const { return m_refCount; }
    std::int32_t stamp() const { return m_stamp; }
    // Modification time of the file the document was read from; -1 marks
    // the entry stale for every process.
    void setStamp(std::int32_t stamp) { m_stamp = stamp; }

private:
    friend struct QXCPSharedIndex;
    std::int32_t m_refCount;
    std::int32_t m_stamp;
};

struct QXCPSharedIndex {
    // A block of the shared heap, null when exhausted or unavailable.
    static void* allocate(std::size_t size);
    // Runs the entry's destructor with shared allocation on and frees its
    // record; null is ignored.
    static void destroy(QXCPSharedCacheEntry* entry);
    // Stores the entry under the key unless the index holds one with a
    // greater or equal stamp. 0, or -1 (refused, no index, null entry).
    static int publish(const std::string& key, QXCPSharedCacheEntry* entry);
    // The indexed entry with one more reference, or null.
    static QXCPSharedCacheEntry* acquire(const std::string& key);
    // One reference less; at count 0, or when asked, the key is withdrawn
    // if it still maps to this entry. The new count, -1 for a null entry.
    static int release(const std::string& key, QXCPSharedCacheEntry* entry, bool remove);
};
