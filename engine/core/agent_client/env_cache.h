// QXCPEnvCache: the process's access to the agent's environment cache.
// Only the daemon's operator processes attach; elsewhere the list is empty.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "qxl/env_cache.h"

class QXCPEnvCache {
public:
    // 0 when attached (nothing is done while the attached cache is still
    // the agent's current file), or the SDK's non-zero result (logged; the
    // attached cache is then unchanged).
    static int attach();
    // Drops the attached cache; lists already taken stay usable. 0.
    static int detach();
    // The current list of environments, taken with all signals blocked, or
    // an empty pointer when no cache is attached. An attached cache that the
    // agent has since replaced is attached anew first.
    static boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> getEnvList();

private:
    static boost::intrusive_ptr<QXL::QXLEnvCache>& attached();
    // Under the run-time root as it stands when the cache is attached.
    static std::string cachePath();
};
