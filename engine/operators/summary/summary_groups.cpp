/*
 * Maps group type names to bits and gathers the names listed below a message node into one mask.
 * Both directions rest on one table, so a new group needs its row there as well as its bit in
 * QXCP_GROUP_ALL.
 */
#include "summary_groups.h"

#include <map>
#include <memory>

#include "protocol/element_ids.h"

namespace {

constexpr int kGroup = QXL::elementId("group");

const std::map<std::string, QXCPGroupTypeFilter>& groupTable() {
    static const std::map<std::string, QXCPGroupTypeFilter> table = {
        {"env_status_type", QXCP_GROUP_STATUS},   {"env_vt_type", QXCP_GROUP_VT},
        {"env_alerted_type", QXCP_GROUP_ALERTED}, {"env_platform_type", QXCP_GROUP_PLATFORM},
        {"ve_disk_type", QXCP_GROUP_DISK},        {"ve_memory_type", QXCP_GROUP_MEMORY},
        {"", QXCP_GROUP_ALL},
    };
    return table;
}

}  // namespace

QXCPGroupTypeFilter groupTypeBit(const std::string& name) {
    auto found = groupTable().find(name);
    return found == groupTable().end() ? 0 : found->second;
}

int readGroupTypes(const QXL::QXLMessageIterator& at, QXCPGroupTypeFilter& mask) {
    std::unique_ptr<QXL::QXLMessageIterator> it(const_cast<QXL::QXLMessageIterator&>(at).clone(false));
    if (!it) return -1;
    if (it->firstChild(kGroup) != 0) return 0;
    // Gathered apart from the caller's mask, which may hold a default that named groups must
    // replace and not extend. The names env_status_type and env_alerted_type give 1 | 4 = 5.
    QXCPGroupTypeFilter read = 0;
    do {
        std::string name;
        if (it->getValue(name, 0) != 0) return -1;
        const QXCPGroupTypeFilter bit = groupTypeBit(name);
        if (bit == 0) return -1;
        read |= bit;
    } while (it->nextSibling(kGroup) == 0);
    mask = read;
    return 0;
}
