// The element-id map of the agent protocol: numeric element ids and type ids
// and their names. The one table lives in element_ids.def beside the
// platform library; the library, the stand-in agent, the module and the test
// fixtures all read that table.
#pragma once

#include <cstddef>

namespace QXL {

struct QXLMapEntry {
    const char* name;
    size_t length;
    int id;
    bool operator==(const QXLMapEntry& o) const;
    bool operator!=(const QXLMapEntry& o) const { return !(*this == o); }
};

class QXLDefaultMap {
public:
    static const QXLDefaultMap& getMap();
    // Element name of an element id; `end` when unknown.
    QXLMapEntry findID(int id) const;
    // Element id of an element name; `end` when unknown.
    QXLMapEntry findName(const char* name, size_t length) const;
    // Type name of a type id; `end` when unknown.
    QXLMapEntry findTypeID(int id) const;
    // Type id of a type name; `end` when unknown.
    QXLMapEntry findTypeName(const char* name, size_t length) const;

    static const QXLMapEntry end;  // {"", 0, -1}

private:
    QXLDefaultMap();
};

}  // namespace QXL
