// Element and type ids of the agent protocol looked up by name when the code
// is compiled, over the one table in element_ids.def: code says which element
// it means by its name and the number comes from the table, so no id is typed
// twice.
//
// Use a lookup where a constant expression is required, so that it runs while
// compiling:
//     constexpr int kData = QXL::elementId("data");
//     enum { E_ITEM = QXL::elementId("item") };
//     QXLStringTree<QXL::elementId("name"), false>
// There a name the table lacks is a build error: the not-found path is a
// throw, which cannot be evaluated in a constant expression. Evaluated at run
// time, an unknown name or id throws std::out_of_range; names and ids that
// arrive in messages are looked up with QXLDefaultMap (element_map.h).
//
// Header-only: code below the platform library can use it without linking it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace QXL {

struct ElementIdEntry {
    int id;
    const char* name;
};

inline constexpr ElementIdEntry kElementIds[] = {
#define QXL_ELEMENT(id, name) {id, name},
#define QXL_TYPE(id, name)
#include "protocol/element_ids.def"
#undef QXL_ELEMENT
#undef QXL_TYPE
};

inline constexpr ElementIdEntry kTypeIds[] = {
#define QXL_ELEMENT(id, name)
#define QXL_TYPE(id, name) {id, name},
#include "protocol/element_ids.def"
#undef QXL_ELEMENT
#undef QXL_TYPE
};

namespace element_ids_detail {

template <size_t N>
constexpr int idOf(const ElementIdEntry (&table)[N], std::string_view name, const char* what) {
    for (const ElementIdEntry& e : table) {
        if (name == e.name) return e.id;
    }
    throw std::out_of_range(what);
}

template <size_t N>
constexpr std::string_view nameOf(const ElementIdEntry (&table)[N], int id, const char* what) {
    for (const ElementIdEntry& e : table) {
        if (e.id == id) return e.name;
    }
    throw std::out_of_range(what);
}

// A repeated id would make one of its names unreachable; a repeated name
// would make the name-to-id direction depend on the table's order.
template <size_t N>
constexpr bool tableIsSound(const ElementIdEntry (&table)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (table[i].id <= 0 || table[i].name[0] == '\0') return false;
        for (size_t j = i + 1; j < N; ++j) {
            if (table[i].id == table[j].id || std::string_view(table[i].name) == table[j].name) return false;
        }
    }
    return true;
}

static_assert(tableIsSound(kElementIds), "element_ids.def: element ids and names must be positive, non-empty and unique");
static_assert(tableIsSound(kTypeIds), "element_ids.def: type ids and names must be positive, non-empty and unique");

}  // namespace element_ids_detail

// The element id of `name`.
constexpr int elementId(std::string_view name) {
    return element_ids_detail::idOf(kElementIds, name, "no element of that name in element_ids.def");
}

// The element type id of `name`.
constexpr int typeId(std::string_view name) {
    return element_ids_detail::idOf(kTypeIds, name, "no element type of that name in element_ids.def");
}

// The name of element id `id`; its data() is NUL-terminated.
constexpr std::string_view elementName(int id) {
    return element_ids_detail::nameOf(kElementIds, id, "no element of that id in element_ids.def");
}

// The name of element type id `id`; its data() is NUL-terminated.
constexpr std::string_view typeName(int id) {
    return element_ids_detail::nameOf(kTypeIds, id, "no element type of that id in element_ids.def");
}

}  // namespace QXL
