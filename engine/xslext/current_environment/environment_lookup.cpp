#include "environment_lookup.h"

#include "env_cache.h"
#include "sdk/env_record.h"

bool findEnvironment(const std::string& eidText, EnvironmentPlace& place) {
    QXL::QXLEID eid;
    if (eidText.empty() || eid.fromString(eidText) != 0) return false;
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return false;
    QXL::QXLEnvCache::EnvValuesList::value_type env = list->getEnv(eid);
    if (!env) return false;
    place.eid = eid;
    place.parent = env->getParentEID();
    // The base environment type: a node, which holds containers and is held
    // by none.
    place.isNode = env->getType() == QXL::QXLEnv::type;
    return true;
}
