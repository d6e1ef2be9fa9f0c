// The filter of one summary command: which environments (by EID) or which
// directory units (by DN) to count, each with the groups to count it in, and
// the groups of entries that name none.
#pragma once

#include <map>
#include <set>
#include <string>

#include "sdk/guid.h"
#include "sdk/message_iterator.h"
#include "summary_groups.h"

// Entries of an environment filter: "env_filter" elements, each holding its
// "eid"; optional (a filter without entries stands for every environment).
struct QXCPEnvSummaryFilterTraits {
    typedef QXL::QXLEID key_type;
    static const int entryElement;
    static const bool entriesRequired = false;
    static int readKey(const QXL::QXLMessageIterator& entry, key_type& key);
};

// Entries of a unit filter: "unit_filter" elements, each holding its "dn"
// as text; at least one.
struct QXCPUnitSummaryFilterTraits {
    typedef std::string key_type;
    static const int entryElement;
    static const bool entriesRequired = true;
    static int readKey(const QXL::QXLMessageIterator& entry, key_type& key);
};

template <class Traits>
struct QXCPSummaryFilterT {
    typedef typename Traits::key_type key_type;
    typedef std::map<key_type, QXCPGroupTypeFilter> Entries;

    Entries entries;
    QXCPGroupTypeFilter defaultMask = QXCP_GROUP_ALL;

    // Reads the filter element at `at` into an empty filter: its entries in
    // document order (a key given twice keeps its first entry; an entry
    // without group names gets mask 0, standing for the default) and, when
    // the element lists group names of its own, the default. 0, or -1 for a
    // missing or unreadable key, an unknown group name, or no entry where
    // entries are required.
    struct Reader {
        int operator()(const QXL::QXLMessageIterator& at, QXCPSummaryFilterT& filter) const;
    };
};

typedef QXCPSummaryFilterT<QXCPEnvSummaryFilterTraits> QXCPEnvSummaryFilter;
typedef QXCPSummaryFilterT<QXCPUnitSummaryFilterTraits> QXCPUnitSummaryFilter;

// The environments a summary may count: the filter of requested EIDs with
// their groups, and every EID the agent let the requesting session see.
// Nothing outside `visible` is ever counted, whatever the filter says.
struct QXCPEnvSelection {
    QXCPEnvSummaryFilter filter;
    std::set<QXL::QXLEID> visible;

    bool empty() const { return filter.entries.empty(); }
    bool isVisible(const QXL::QXLEID& eid) const { return visible.count(eid) != 0; }
    // The groups an EID is counted in: the filter's default when the filter
    // has no entries, 0 for an EID it does not name, else the entry's mask
    // (the default for an entry of mask 0).
    QXCPGroupTypeFilter maskOf(const QXL::QXLEID& eid) const;
};
