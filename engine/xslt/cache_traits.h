// The cache traits that make the three cache levels differ:
//   NoCacheTraits          level 0 (and every level but 1 and 2): entries
//                          and documents in the process heap, nothing kept
//   CacheCheckTraits       level 1: shared, reloaded when the file is newer
//   QXCPSharedCacheTraits  level 2: shared, never looked at again
// and the path rules every cache shares.
#pragma once

#include <string>

#include "cache_index.h"

struct NoCacheTraits {
    static constexpr bool shared = false;
    static constexpr bool keeps_documents = false;
    static bool set_shared_allocation(bool) { return false; }
    static void* allocate(std::size_t) { return nullptr; }
    static void destroy(QXCPSharedCacheEntry* entry) { delete entry; }
    static int publish(const std::string&, QXCPSharedCacheEntry*) { return 0; }
    static QXCPSharedCacheEntry* acquire(const std::string&) { return nullptr; }
    static int release(const std::string&, QXCPSharedCacheEntry*, bool) { return 0; }
    static constexpr bool checks_file_time = false;
    static bool is_stale(const std::string&, std::int32_t) { return false; }
};

struct QXCPSharedTraitsBase : QXCPSharedIndex {
    static constexpr bool shared = true;
    static constexpr bool keeps_documents = true;
    static bool set_shared_allocation(bool on);
};

struct CacheCheckTraits : QXCPSharedTraitsBase {
    static constexpr bool checks_file_time = true;
    // The file is newer than the cached copy (a file that cannot be
    // examined reads as -1, never newer).
    static bool is_stale(const std::string& path, std::int32_t stamp);
};

struct QXCPSharedCacheTraits : QXCPSharedTraitsBase {
    static constexpr bool checks_file_time = false;
    static bool is_stale(const std::string&, std::int32_t) { return false; }
};

// The name when the directory is empty; otherwise directory, a "/" unless
// the directory ends or the name begins with one, and the name.
std::string full_path(const std::string& name, const std::string& directory);
// The full path of a document name of a directory, normalised; false
// (logged) when it would leave the directory.
bool document_path(const std::string& directory, const std::string& name, std::string& path);
bool file_exists(const std::string& path);
// The shared index key of a stylesheet compiled under the stylesheet root
// `root` (see QXCPStylesheetRootScope): what it pulls in, and whether it may,
// depend on the root, so two roots never share an entry, even for one file.
// The path alone for an empty root.
std::string rooted_key(const std::string& path, const std::string& root);
