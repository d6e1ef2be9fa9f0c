/*
 * Each count() picks the key its counter raises by one for an item. An item the counter does not
 * accept creates no key, since touch() runs only together with the increment.
 */
#include "summary_counters.h"

#include <set>

void QXCPStatusCounter::count(QXCPSummaryItem& item) {
    auto name = m_names.find(item.env().getStatus().state);
    if (name != m_names.end()) ++touch(name->second);
}

void QXCPOSCounter::count(QXCPSummaryItem& item) {
    const std::string& platform = item.platform();
    if (!platform.empty()) ++touch(platform);
}

void QXCPVEVtCounter::count(QXCPSummaryItem& item) {
    if (!item.isNode()) ++touch(item.type());
}

void QXCPHNVtCounter::count(QXCPSummaryItem& item) {
    if (!item.isNode() || item.env().getStatus().state != kQXCPStatusRunning) return;
    QXL::QXLOptionalProperty<std::set<std::string> > types;
    if (item.env().getConfig().getChildTypes(types) != 0 || !types.isSpecified()) return;
    // A node that can hold its own type and two others adds one to each of the two, so these
    // counts can sum to more than the number of nodes.
    for (const std::string& type : types.get())
        if (type != QXL::QXLEnv::type) ++touch(type);
}

void QXCPAlertedCounter::count(QXCPSummaryItem& item) {
    if (item.env().getAlertType() != 0) ++touch("alerted");
}
