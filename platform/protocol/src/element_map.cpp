// The element-id map over the table in element_ids.def, as element_ids.h
// generates it (and checks it for duplicate ids and names when compiled): at
// run time the map keeps one array sorted by id and one hash index by name per
// kind, built once on first use.
#include "protocol/element_map.h"

#include "protocol/element_ids.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QXL {

namespace {

class Index {
public:
    template <size_t N>
    explicit Index(const ElementIdEntry (&table)[N]) {
        byId_.reserve(N);
        byName_.reserve(N);
        for (const ElementIdEntry& raw : table) {
            QXLMapEntry e{raw.name, std::strlen(raw.name), raw.id};
            byId_.push_back(e);
            byName_.emplace(std::string_view(e.name, e.length), e);
        }
        std::sort(byId_.begin(), byId_.end(),
                  [](const QXLMapEntry& a, const QXLMapEntry& b) { return a.id < b.id; });
        // Every element of every frame is looked up by id: with ids as small
        // as the table's, a direct index answers without a search.
        if (!byId_.empty() && byId_.front().id >= 0 && byId_.back().id < kDenseLimit) {
            slot_.assign(static_cast<size_t>(byId_.back().id) + 1, 0);
            for (size_t i = 0; i < byId_.size(); ++i) slot_[static_cast<size_t>(byId_[i].id)] = i + 1;
        }
    }

    QXLMapEntry findID(int id) const {
        if (!slot_.empty()) {
            if (id < 0 || static_cast<size_t>(id) >= slot_.size() || slot_[static_cast<size_t>(id)] == 0)
                return QXLDefaultMap::end;
            return byId_[slot_[static_cast<size_t>(id)] - 1];
        }
        auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                                   [](const QXLMapEntry& e, int key) { return e.id < key; });
        if (it == byId_.end() || it->id != id) return QXLDefaultMap::end;
        return *it;
    }

    QXLMapEntry findName(const char* name, size_t length) const {
        if (name == nullptr || length == 0) return QXLDefaultMap::end;
        auto it = byName_.find(std::string_view(name, length));
        if (it == byName_.end()) return QXLDefaultMap::end;
        return it->second;
    }

private:
    static constexpr int kDenseLimit = 1 << 16;

    std::vector<QXLMapEntry> byId_;
    std::vector<size_t> slot_;  // position in byId_ + 1 by id, 0 for none; empty when ids are large
    std::unordered_map<std::string_view, QXLMapEntry> byName_;
};

const Index& elements() {
    static const Index index(kElementIds);
    return index;
}

const Index& types() {
    static const Index index(kTypeIds);
    return index;
}

}  // namespace

const QXLMapEntry QXLDefaultMap::end = {"", 0, -1};

bool QXLMapEntry::operator==(const QXLMapEntry& o) const {
    if (id != o.id || length != o.length) return false;
    return length == 0 || std::memcmp(name, o.name, length) == 0;
}

QXLDefaultMap::QXLDefaultMap() = default;

const QXLDefaultMap& QXLDefaultMap::getMap() {
    static const QXLDefaultMap map;
    return map;
}

QXLMapEntry QXLDefaultMap::findID(int id) const { return elements().findID(id); }

QXLMapEntry QXLDefaultMap::findName(const char* name, size_t length) const {
    return elements().findName(name, length);
}

QXLMapEntry QXLDefaultMap::findTypeID(int id) const { return types().findID(id); }

QXLMapEntry QXLDefaultMap::findTypeName(const char* name, size_t length) const {
    return types().findName(name, length);
}

}  // namespace QXL
