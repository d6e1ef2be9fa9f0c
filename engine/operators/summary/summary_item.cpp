/*
 * Reads the platform and the limits of one environment on first demand and keeps them in the item
 * for the counters that ask later. The item holds only a reference, so the environment must
 * outlive it.
 */
#include "summary_item.h"

#include <algorithm>
#include <set>

const char* const kQXCPContainerType = "halvorn";

QXCPSummaryItem::QXCPSummaryItem(const QXL::QXLEnv& env)
    : m_env(env), m_isNode(env.getType() == QXL::QXLEnv::type) {}

const std::string& QXCPSummaryItem::platform() {
    if (!m_platform.empty()) return m_platform;
    QXL::QXLOS os;
    const int rc = m_isNode ? m_env.getConfig().getOS(os) : m_env.getVEConfig().getOS(os);
    if (rc != 0 || !os.platform.isSpecified()) return m_platform;
    m_platform = os.platform.get();
    for (char& c : m_platform)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return m_platform;
}

bool QXCPSummaryItem::limit(const std::string& name, QXL::QXLQoS& found) {
    if (m_limits.empty()) {
        QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
        if (m_env.getVEConfig().getQoSes(limits) != 0 || !limits.isSpecified()) return false;
        m_limits.assign(limits.get().begin(), limits.get().end());
    }
    QXL::QXLQoS key;
    key.name = name;
    // The vector was copied from a std::set, so it is already in the order that lower_bound()
    // needs. The search may stop at a neighbour, hence the comparison of names after it.
    auto at = std::lower_bound(m_limits.begin(), m_limits.end(), key);
    if (at == m_limits.end() || at->name != name) return false;
    found = *at;
    return true;
}
