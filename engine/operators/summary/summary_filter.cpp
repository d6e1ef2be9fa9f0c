/*
 * Turns the filter element of a request into a map from key to group mask, and answers which
 * groups an EID falls in. The traits supply the entry element and the way its key is read, while
 * Reader does the walk shared by both kinds of filter. maskOf() later resolves the zero masks that
 * Reader stores for entries without groups.
 */
#include "summary_filter.h"

#include <memory>

#include "protocol/element_ids.h"

const int QXCPEnvSummaryFilterTraits::entryElement = QXL::elementId("env_filter");
const int QXCPUnitSummaryFilterTraits::entryElement = QXL::elementId("unit_filter");

int QXCPEnvSummaryFilterTraits::readKey(const QXL::QXLMessageIterator& entry, key_type& key) {
    return entry.getObj(key, QXL::elementId("eid")) == 0 ? 0 : -1;
}

int QXCPUnitSummaryFilterTraits::readKey(const QXL::QXLMessageIterator& entry, key_type& key) {
    std::unique_ptr<QXL::QXLMessageIterator> it(const_cast<QXL::QXLMessageIterator&>(entry).clone(false));
    if (!it || it->firstChild(QXL::elementId("dn")) != 0) return -1;
    return it->getValue(key, 0) == 0 ? 0 : -1;
}

template <class Traits>
int QXCPSummaryFilterT<Traits>::Reader::operator()(const QXL::QXLMessageIterator& at,
                                                   QXCPSummaryFilterT& filter) const {
    std::unique_ptr<QXL::QXLMessageIterator> it(const_cast<QXL::QXLMessageIterator&>(at).clone(false));
    if (!it) return -1;
    if (it->firstChild(Traits::entryElement) == 0) {
        do {
            key_type key;
            if (Traits::readKey(*it, key) != 0) return -1;
            QXCPGroupTypeFilter mask = 0;
            if (readGroupTypes(*it, mask) != 0) return -1;
            filter.entries.insert(std::make_pair(key, mask));
        } while (it->nextSibling(Traits::entryElement) == 0);
    } else if (Traits::entriesRequired) {
        return -1;
    }
    // Worked on as a copy, since readGroupTypes() leaves the mask alone when the element lists no
    // groups; the default then stays at 63.
    QXCPGroupTypeFilter defaults = filter.defaultMask;
    if (readGroupTypes(at, defaults) != 0) return -1;
    filter.defaultMask = defaults;
    return 0;
}

// The body of operator() is visible only here, so each filter type used elsewhere needs its
// instantiation in this place to link.
template struct QXCPSummaryFilterT<QXCPEnvSummaryFilterTraits>;
template struct QXCPSummaryFilterT<QXCPUnitSummaryFilterTraits>;

QXCPGroupTypeFilter QXCPEnvSelection::maskOf(const QXL::QXLEID& eid) const {
    if (filter.entries.empty()) return filter.defaultMask;
    auto found = filter.entries.find(eid);
    if (found == filter.entries.end()) return 0;
    // With entries A of mask 0 and B of mask 2 and a default of 63, A gives 63, B gives 2 and an
    // unlisted C gives 0.
    return found->second > 0 ? found->second : filter.defaultMask;
}
