#include "environment_lookup.h"

#include "env_cache.h"

namespace {

// The cache's type of the base environment: a node, which holds containers
// and is held by none.
const int kNodeType = 0;

}  // namespace

bool findEnvironment(const std::string& eidText, EnvironmentPlace& place) {
    QXL::QXLEID eid;
    if (eidText.empty() || eid.fromString(eidText) != 0) return false;
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return false;
    QXL::QXLEnvCache::EnvValuesList::value_type env = list->getEnv(eid);
    if (!env) return false;
    place.eid = eid;
    place.parent = env->parent;
    place.isNode = env->type == kNodeType;
    return true;
}
