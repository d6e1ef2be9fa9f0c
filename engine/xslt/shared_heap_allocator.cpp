#include "shared_heap_allocator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include "application.h"
#include "logger.h"
#include "shared_heap_locks.h"
#include "shared_heap_paths.h"

namespace {

QXCPLocalCacheSP g_cache;
bool g_shared = false;
bool g_firstInit = true;
bool g_installed = false;  // libxml2 runs on the functions below
xmlFreeFunc g_sysFree = nullptr;
xmlMallocFunc g_sysMalloc = nullptr;
xmlReallocFunc g_sysRealloc = nullptr;
xmlStrdupFunc g_sysStrdup = nullptr;

void* system_malloc(std::size_t n) { return g_sysMalloc ? g_sysMalloc(n) : std::malloc(n); }
void system_free(void* p) { g_sysFree ? g_sysFree(p) : std::free(p); }

extern "C" void* xdoc_malloc(std::size_t n) { return g_shared ? shared_malloc(n) : system_malloc(n); }

extern "C" void xdoc_free(void* p) {
    if (qxcp_shm::in_heap_range(p))
        shared_free(p);
    else
        system_free(p);
}

extern "C" void* xdoc_realloc(void* p, std::size_t n) {
    if (!p) return xdoc_malloc(n);
    if (!qxcp_shm::in_heap_range(p)) return g_sysRealloc ? g_sysRealloc(p, n) : std::realloc(p, n);
    QXCPLocalCacheSP cache = local_cache();
    if (!cache) return nullptr;
    QXCPSharedLockGuard lock(&g_allocatorSection);
    return lock.held() ? cache->reallocate(p, n) : nullptr;
}

extern "C" char* xdoc_strdup(const char* text) {
    if (!g_shared) return g_sysStrdup ? g_sysStrdup(text) : strdup(text);
    if (!text) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(shared_malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void remove_segment_and_files() {
    const std::string heapPath = shared_cache_heap_path();
    key_t key = ftok(heapPath.c_str(), kSharedCacheProjectId);
    if (key != -1) {
        int id = shmget(key, 0, 0600);
        if (id >= 0 && shmctl(id, IPC_RMID, nullptr) != 0) QXCP_LOG_FAILED_CALL("shmctl");
    }
    UnInitializeCriticalSection();
    unlink(heapPath.c_str());
    unlink(shared_cache_lock_path().c_str());
}

}  // namespace

void* shared_malloc(std::size_t n) {
    if (n == 0) return nullptr;
    QXCPLocalCacheSP cache = local_cache();
    if (!cache) return nullptr;
    QXCPSharedLockGuard lock(&g_allocatorSection);
    return lock.held() ? cache->allocate(n) : nullptr;
}

void shared_free(void* p) {
    QXCPLocalCacheSP cache = local_cache();
    if (!cache) return;
    QXCPSharedLockGuard lock(&g_allocatorSection);
    if (lock.held()) cache->free(p);
}

QXCPLocalCacheSP local_cache() {
    if (!g_cache && critical_section_set_id() >= 0) g_cache = QXCPLocalCachePrototype::openSharedCache();
    return g_cache;
}

QXCPLocalCacheSP install_local_cache(QXCPLocalCacheSP cache) {
    QXCPLocalCacheSP previous = g_cache;
    g_cache = cache;
    return previous;
}

bool set_shared_allocation(bool on) {
    bool previous = g_shared;
    // libxml2 keeps the last error's texts process-wide: made in one heap
    // and freed after the shared one is gone, they would crash the exit.
    // Whoever wants an error reads it before the switch changes.
    if (previous != on) xmlResetLastError();
    g_shared = on;
    return previous;
}

bool shared_allocation() { return g_shared; }

int InitializeXDocCache() {
    if (!InitializeCriticalSection()) return 0;
    if (g_firstInit) {
        // libxml2's own process-wide state is made now, in the process heap,
        // never inside a load that runs with the switch on. Catalogs would
        // be read lazily during such a load and kept process-wide: nothing
        // is resolved through them (documents load no DTD or entity anyway).
        xmlInitParser();
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
        if (!g_installed) {
            if (xmlMemGet(&g_sysFree, &g_sysMalloc, &g_sysRealloc, &g_sysStrdup) != 0) {
                mainLog.error("Failed to preserve memory management functions: %m");
                return 0;
            }
            if (xmlMemSetup(&xdoc_free, &xdoc_malloc, &xdoc_realloc, &xdoc_strdup) != 0) {
                mainLog.error("Failed to set memory management functions: %m");
                return 0;
            }
            g_installed = true;
        }
        if (!local_cache()) return 0;
        g_firstInit = false;
    }
    set_shared_allocation(false);
    return 1;
}

void UnInitializeXDocCache() {
    set_shared_allocation(false);
    g_cache.reset();
    remove_segment_and_files();
    if (g_installed) {
        xmlMemSetup(g_sysFree, g_sysMalloc, g_sysRealloc, g_sysStrdup);
        g_installed = false;
    }
    g_firstInit = true;
}

namespace {

int setup_shared_cache() { return InitializeXDocCache() == 1 ? 0 : -1; }
int release_shared_cache() {
    UnInitializeXDocCache();
    return 0;
}

// The application sets the cache up at start and the daemon releases it at
// shutdown; both reach this file's functions through these seams.
struct SharedCacheDeclarer {
    SharedCacheDeclarer() {
        QXCPApplication::setSharedCacheSetup(&setup_shared_cache);
        QXCPApplication::setSharedCacheRelease(&release_shared_cache);
    }
} g_sharedCacheDeclarer;

}  // namespace
