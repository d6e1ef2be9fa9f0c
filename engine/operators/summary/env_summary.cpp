/*
 * Counts environments of one kind and writes the result into a message. The constructor fixes the
 * set of counters, add() passes each accepted environment to the counters its mask selects, and
 * write() then emits the total and the counters' entries. The sources and the lookup are held by
 * reference, so they must outlive the summary.
 */
#include "env_summary.h"

#include "protocol/element_ids.h"
#include "qxl/env_manager.h"
#include "resource_counters.h"

namespace {

constexpr int kTotal = QXL::elementId("total");
constexpr int kGroup = QXL::elementId("group");
constexpr int kName = QXL::elementId("name");
constexpr int kCount = QXL::elementId("count");
constexpr int kType = QXL::elementId("type");

int writeItem(QXL::QXLMessageIterator& at, const std::string& group, const std::string& key, int64_t count) {
    int rc = at.newChild(kGroup);
    if (rc != 0) return rc;
    // The group is the item's type where the protocol carries a type
    // without namespace (the XML form); the binary form carries only
    // qualified types, so the item also names its group in "type".
    at.setType(std::string(), group);
    rc = at.putValue(group, kType);
    if (rc == 0) rc = at.putValue(key, kName);
    if (rc == 0) rc = at.putValue(static_cast<long long>(count), kCount);
    // The iterator goes back to the parent even after a failed write, so the caller finds it where
    // it was; the write's error takes precedence over that of the move.
    int up = at.seekParent();
    return rc != 0 ? rc : up;
}

}  // namespace

QXCPEnvSummary::QXCPEnvSummary(Kind kind, QXCPSummarySources& sources, const QXCPEnvLookup& envs)
    : m_kind(kind), m_sources(sources), m_envs(envs), m_total(0), m_hiddenShown(-1) {
    // The order of these insertions is the order of the groups in the answer, since write() walks
    // the same list.
    m_counters.push_back(new QXCPStatusCounter(sources.statusNames()));
    m_counters.push_back(new QXCPOSCounter());
    if (kind == NODES)
        m_counters.push_back(new QXCPHNVtCounter());
    else
        m_counters.push_back(new QXCPVEVtCounter());
    m_counters.push_back(new QXCPAlertedCounter());
    if (kind == CONTAINERS) {
        m_counters.push_back(new QXCPDiskCounter(sources, envs));
        m_counters.push_back(new QXCPRAMCounter());
    }
}

bool QXCPEnvSummary::hiddenContainer(const QXL::QXLEnv& env) {
    if (env.getType() != kQXCPContainerType) return false;
    int veid = 0;
    // A container whose VEID cannot be read is left out, and so is a VEID 1 container whose node
    // has no record. With a node that is not running it is counted without asking for the setting.
    if (QXA::QXAEnvConfig(env.getConfig()).getVeid(veid) != 0) return true;
    if (veid != 1) return false;
    boost::shared_ptr<const QXL::QXLEnv> node = m_envs.find(env.getParentEID());
    if (!node) return true;
    if (node->getStatus().state != kQXCPStatusRunning) return false;
    if (m_hiddenShown < 0) m_hiddenShown = m_sources.hiddenContainersShown() ? 1 : 0;
    return m_hiddenShown == 0;
}

void QXCPEnvSummary::add(const QXL::QXLEnv& env, const QXCPEnvSelection& selection) {
    QXCPSummaryItem item(env);
    if (!selection.isVisible(env.getEID())) return;
    QXCPGroupTypeFilter mask = 0;
    if (m_kind == NODES) {
        if (!item.isNode()) return;
        mask = selection.maskOf(env.getEID());
    } else {
        if (item.isNode() || hiddenContainer(env)) return;
        mask = selection.maskOf(env.getEID());
        // A container without groups of its own takes those of its node, but only after passing
        // the visibility check itself.
        if (mask == 0) mask = selection.maskOf(env.getParentEID());
    }
    if (mask == 0) return;
    // The total grows for any non-zero mask, even one that selects none of this kind's counters.
    ++m_total;
    for (const QXCPSummaryCounterSP& counter : m_counters)
        if (counter->bit() & mask) counter->count(item);
}

int QXCPEnvSummary::write(QXL::QXLMessageIterator& at) const {
    int rc = at.putValue(m_total, kTotal);
    for (const QXCPSummaryCounterSP& counter : m_counters) {
        const std::string group = counter->groupType();
        for (const auto& entry : counter->counts()) {
            if (rc != 0) return rc;
            rc = writeItem(at, group, entry.first, entry.second);
        }
    }
    return rc;
}
