// libxml2 counts the owners of a dictionary in its first member, under a
// mutex of its own process only. Every transformation of a cached
// stylesheet takes a reference to the stylesheet's dictionary (its own
// dictionary is a sub-dictionary of it) and drops it afterwards, in
// whichever process runs it. Two processes changing the count at once lose
// one of the changes; enough lost increments bring the count to zero, and
// the process that gets there frees a dictionary every other process still
// reads. So the count of a shared dictionary starts far above what lost
// changes can take away. The price: the cache's own release of a replaced
// stylesheet leaves its dictionary in the shared heap.
#include "shared_dictionary_pin.h"

#include "logger.h"

namespace {

constexpr int kPinnedOwners = 1 << 24;

int* owner_count(xmlDictPtr dict) { return reinterpret_cast<int*>(dict); }

// Whether the count is where it is looked for: a new dictionary has one
// owner, a reference makes two, a free makes one again.
bool count_layout_checked() {
    xmlDictPtr probe = xmlDictCreate();
    if (!probe) return false;
    bool ok = *owner_count(probe) == 1;
    xmlDictReference(probe);
    ok = ok && *owner_count(probe) == 2;
    xmlDictFree(probe);
    ok = ok && *owner_count(probe) == 1;
    xmlDictFree(probe);
    if (!ok) mainLog.error("libxml2 keeps the dictionary owner count elsewhere: shared dictionaries are not pinned");
    return ok;
}

}  // namespace

void pin_shared_dictionary(xmlDictPtr dict) {
    static const bool layoutKnown = count_layout_checked();
    if (!dict || !layoutKnown) return;
    int* owners = owner_count(dict);
    if (*owners < kPinnedOwners) *owners += kPinnedOwners;
}
