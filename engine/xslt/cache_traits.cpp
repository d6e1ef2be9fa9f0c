/*
 * Decides when a cached copy is outdated and turns document names into the paths and index keys
 * the caches use. document_path joins through full_path, then normalises both sides before testing
 * containment; an empty directory skips both steps and accepts the name unchanged.
 */
#include "cache_traits.h"

#include <unistd.h>

#include "file_paths.h"
#include "logger.h"
#include "shared_heap_allocator.h"

bool QXCPSharedTraitsBase::set_shared_allocation(bool on) { return ::set_shared_allocation(on); }

bool CacheCheckTraits::is_stale(const std::string& path, std::int32_t stamp) {
    return static_cast<std::int64_t>(get_file_mtime(path)) > stamp;
}

std::string full_path(const std::string& name, const std::string& directory) {
    if (directory.empty()) return name;
    // One slash on either side is enough: "pages" and "/a.xml" give "pages/a.xml". With one on
    // both sides, neither is dropped, giving "pages//a.xml".
    bool slash = directory.back() == '/' || (!name.empty() && name[0] == '/');
    return directory + (slash ? "" : "/") + name;
}

bool document_path(const std::string& directory, const std::string& name, std::string& path) {
    std::string joined = full_path(name, directory);
    if (directory.empty()) {
        path = joined;
        return true;
    }
    std::string normal = normalize_path(joined);
    std::string base = normalize_path(directory);
    if (!path_is_inside(base, normal)) {
        mainLog.error("document path '%s' leaves the directory %s", name.c_str(), directory.c_str());
        return false;
    }
    path = normal;
    return true;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string rooted_key(const std::string& path, const std::string& root) {
    // A control character no path holds separates the two.
    return root.empty() ? path : path + "\x01root " + normalize_path(root);
}
