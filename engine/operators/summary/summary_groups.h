// Counter groups of a summary: each counter belongs to one group, named by
// its group type; a request names the groups it wants counted and the
// answer names each counted item's group the same way.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/message_iterator.h"

// A bit mask of counter groups.
typedef int32_t QXCPGroupTypeFilter;

enum : QXCPGroupTypeFilter {
    QXCP_GROUP_STATUS = 1,
    QXCP_GROUP_VT = 2,
    QXCP_GROUP_ALERTED = 4,
    QXCP_GROUP_PLATFORM = 8,
    QXCP_GROUP_DISK = 16,
    QXCP_GROUP_MEMORY = 32,
    QXCP_GROUP_ALL = 63,
};

// The bit of a group type name: the empty name stands for all groups, a
// name that is no group's gives 0.
QXCPGroupTypeFilter groupTypeBit(const std::string& name);

// Reads the group type names (elements "group") below the iterator's node
// into `mask`: without any the mask stays as it was; otherwise it becomes
// the OR of their bits. -1 (mask undefined) for a name that is no group's.
int readGroupTypes(const QXL::QXLMessageIterator& at, QXCPGroupTypeFilter& mask);
