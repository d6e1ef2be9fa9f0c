/*
 * Builds each path anew per call by passing a fixed name through QXL::rootPath.
 */
#include "shared_heap_paths.h"

#include "qxl/root_path.h"

std::string shared_cache_heap_path() { return QXL::rootPath("/var/qxcp/ipc/QXCPCON_XsltCache.shm"); }
std::string shared_cache_lock_path() { return QXL::rootPath("/var/qxcp/ipc/QXCPCON_XsltCache.mutex"); }
