/*
 * Maps keys to cache entries for several processes and counts each entry's holders. The index
 * semaphore is taken first, with the allocator or count semaphore nested inside it; code taking
 * them in reverse could deadlock. Releasing only reports the new count, so the caller that gets 0
 * must pass the entry to destroy.
 */
#include "cache_index.h"

#include <libxml/hash.h>

#include "shared_heap_allocator.h"
#include "shared_heap_locks.h"

namespace {

xmlHashTablePtr shared_index() {
    QXCPLocalCacheSP cache = local_cache();
    return cache ? static_cast<xmlHashTablePtr>(cache->index()) : nullptr;
}

// Called with the index semaphore held: every entry the index can show lies
// in a heap that existed when it was published, so mapping the heaps added
// by other processes now makes every entry and its document readable.
bool map_new_heaps() {
    QXCPLocalCacheSP cache = local_cache();
    if (!cache) return false;
    QXCPSharedLockGuard lock(&g_allocatorSection);
    return lock.held() && cache->refresh() == 0;
}

const xmlChar* key_text(const std::string& key) { return reinterpret_cast<const xmlChar*>(key.c_str()); }

}  // namespace

void* QXCPSharedIndex::allocate(std::size_t size) { return shared_malloc(size); }

void QXCPSharedIndex::destroy(QXCPSharedCacheEntry* entry) {
    if (!entry) return;
    // The entry and its document live in the shared heap, so the destructor's frees must go there.
    QXCPSharedAllocationScope shared;
    QXCPSharedAllocationBatch batch(true);
    entry->~QXCPSharedCacheEntry();
    shared_free(entry);
}

int QXCPSharedIndex::publish(const std::string& key, QXCPSharedCacheEntry* entry) {
    if (!entry) return -1;
    xmlHashTablePtr index = shared_index();
    if (!index) return -1;
    QXCPSharedLockGuard lock(&g_indexSection);
    if (!lock.held() || !map_new_heaps()) return -1;
    auto* current = static_cast<QXCPSharedCacheEntry*>(xmlHashLookup(index, key_text(key)));
    // Equal stamps are refused too: against an indexed 100, a new 100 or 99 gets -1 and stays the
    // caller's to destroy, while 101 replaces it.
    if (current && current->m_stamp >= entry->m_stamp) return -1;
    QXCPSharedAllocationScope shared;
    // With no deallocator, a replaced entry survives for its remaining holders, whose last release
    // leads to its destruction.
    return xmlHashUpdateEntry(index, key_text(key), entry, nullptr) == 0 ? 0 : -1;
}

QXCPSharedCacheEntry* QXCPSharedIndex::acquire(const std::string& key) {
    xmlHashTablePtr index = shared_index();
    if (!index) return nullptr;
    QXCPSharedLockGuard lock(&g_indexSection);
    if (!lock.held() || !map_new_heaps()) return nullptr;
    auto* entry = static_cast<QXCPSharedCacheEntry*>(xmlHashLookup(index, key_text(key)));
    if (!entry) return nullptr;
    QXCPSharedLockGuard count(&g_countSection);
    if (!count.held()) return nullptr;
    ++entry->m_refCount;
    return entry;
}

int QXCPSharedIndex::release(const std::string& key, QXCPSharedCacheEntry* entry, bool remove) {
    if (!entry) return -1;
    xmlHashTablePtr index = shared_index();
    QXCPSharedLockGuard lock(&g_indexSection);
    if (!lock.held()) return -1;
    int count;
    {
        QXCPSharedLockGuard counting(&g_countSection);
        if (!counting.held()) return -1;
        count = --entry->m_refCount;
    }
    if ((count != 0 && !remove) || !index) return count;
    // A newer entry may have been published under this key meanwhile; it must stay findable.
    if (xmlHashLookup(index, key_text(key)) == entry) {
        QXCPSharedAllocationScope shared;
        // The key stays with a null value, which acquire reads as absent and publish may
        // overwrite.
        xmlHashUpdateEntry(index, key_text(key), nullptr, nullptr);
    }
    return count;
}
