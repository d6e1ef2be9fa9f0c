// The operand environments of a progress report, described once per
// transformation from the shared environment cache.
#include <cstring>
#include <set>

#include <boost/any.hpp>

#include "env_cache.h"
#include "extension_context.h"
#include "progress_reporter.h"
#include "sdk/env_record.h"

namespace {

// Operands and their parents share one key, so the info keeps them in the
// order they were added (operands first) and after the child id.
const char kOperandKey[] = "operand";

}  // namespace

const progress_reporter::progress_env_info* progress_reporter::operandInfo(
    OperandMap& operands, const QXL::QXLEnvCache::EnvValuesList& envs, const QXL::QXLEID& eid) {
    progress_env_info& entry = operands[eid];
    if (!entry.eid.isEmpty()) return &entry;
    // Not known yet: tried again by the next report.
    QXL::QXLEnvCache::EnvValuesList::value_type env = envs.getEnv(eid);
    if (!env) return nullptr;
    entry.info = QXL::QXLEnvInfo(*env);
    entry.type = env->getType();
    entry.parent = env->getParentEID();
    entry.eid = eid;
    return &entry;
}

void progress_reporter::addOperands() {
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> envs = QXCPEnvCache::getEnvList();
    if (!envs) return;
    boost::any& slot = xslNamedData(kOperandSlot);
    OperandMap* operands = boost::any_cast<OperandMap>(&slot);
    if (!operands) {
        slot = OperandMap();
        operands = boost::any_cast<OperandMap>(&slot);
    }
    std::set<QXL::QXLEID> parents;
    for (const QXL::QXLEID& eid : m_record.eids.eids) {
        const progress_env_info* operand = operandInfo(*operands, *envs, eid);
        if (!operand) continue;
        m_record.info.addParameter(kOperandKey, operand->info);
        if (std::strcmp(operand->type.c_str(), QXL::QXLEnv::type) != 0) parents.insert(operand->parent);
    }
    for (const QXL::QXLEID& eid : parents) {
        const progress_env_info* parent = operandInfo(*operands, *envs, eid);
        if (parent) m_record.info.addParameter(kOperandKey, parent->info);
    }
}
