// Removing cache files. A cache file is only ever replaced or removed as a
// whole; these calls make sure that what they unlink is a plain file and,
// for a locked cache, that no other process is in the middle of writing it.
#pragma once

#include <string>

namespace QXL {

// Unlinks the regular file at `path`. 0 when it is gone (a missing file
// counts as gone); -1 with errno set otherwise: EISDIR for a directory,
// EPERM for anything else that is not a regular file (socket, symbolic
// link...), which is left in place.
int removeFile(const std::string& path);

// Unlinks the regular cache file at `path` only while holding an exclusive
// flock on it, so a writer that holds the lock keeps its file. The lock is
// tried without blocking for at most two seconds; the int argument belongs
// to the engine's calling form and is not used. 0 when the file is gone (or
// was missing); -1 with errno set (EWOULDBLOCK when the lock stayed held,
// EBUSY when a new file was renamed over the path meanwhile, EISDIR or
// EPERM for a path that is not a regular file).
int removeLockedCacheFile(const std::string& path, int flag);

}  // namespace QXL
