#include "protocol/element_ids.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/element_map.h"

using QXL::ElementIdEntry;
using QXL::QXLDefaultMap;
using QXL::QXLMapEntry;

namespace {

// Whether a name resolves while compiling: a name the table lacks must leave
// the lookup without a constant value, which is what turns a misspelt name
// in a constexpr variable into a build error.
template <class Name, int = QXL::elementId(Name::value)>
constexpr bool elementResolves(int) {
    return true;
}
template <class Name>
constexpr bool elementResolves(long) {
    return false;
}
template <class Name, int = QXL::typeId(Name::value)>
constexpr bool typeResolves(int) {
    return true;
}
template <class Name>
constexpr bool typeResolves(long) {
    return false;
}

struct Data {
    static constexpr std::string_view value = "data";
};
struct Misspelt {
    static constexpr std::string_view value = "dta";
};
struct EnvType {
    static constexpr std::string_view value = "env";
};

static_assert(elementResolves<Data>(0), "a name in the table resolves while compiling");
static_assert(!elementResolves<Misspelt>(0), "a name the table lacks must not compile");
static_assert(!elementResolves<EnvType>(0), "type names are not element names");
static_assert(typeResolves<EnvType>(0), "a type name resolves while compiling");
static_assert(!typeResolves<Data>(0), "element names are not type names");

template <size_t N>
constexpr bool bothWaysMeet(const ElementIdEntry (&table)[N], int (*idOf)(std::string_view),
                            std::string_view (*nameOf)(int)) {
    for (const ElementIdEntry& e : table) {
        if (idOf(e.name) != e.id || nameOf(e.id) != e.name) return false;
    }
    return true;
}

static_assert(bothWaysMeet(QXL::kElementIds, QXL::elementId, QXL::elementName), "element lookups round-trip");
static_assert(bothWaysMeet(QXL::kTypeIds, QXL::typeId, QXL::typeName), "type lookups round-trip");

std::string text(const QXLMapEntry& e) { return std::string(e.name, e.length); }

}  // namespace

// Code that names its ids while compiling and the run-time map that reads
// names and ids arriving in messages must give one answer for every row.
TEST(ElementIds, CompileTimeLookupsAgreeWithTheRunTimeMap) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    for (const ElementIdEntry& e : QXL::kElementIds) {
        SCOPED_TRACE(e.name);
        std::string_view name = QXL::elementName(e.id);
        EXPECT_EQ(text(map.findID(e.id)), name);
        EXPECT_EQ(name.data()[name.size()], '\0');
        EXPECT_EQ(map.findName(name.data(), name.size()).id, QXL::elementId(e.name));
    }
    for (const ElementIdEntry& e : QXL::kTypeIds) {
        SCOPED_TRACE(e.name);
        std::string_view name = QXL::typeName(e.id);
        EXPECT_EQ(text(map.findTypeID(e.id)), name);
        EXPECT_EQ(name.data()[name.size()], '\0');
        EXPECT_EQ(map.findTypeName(name.data(), name.size()).id, QXL::typeId(e.name));
    }
}

// Evaluated at run time, an unknown name or id is an error, never a made-up id.
TEST(ElementIds, UnknownNamesAndIdsThrowAtRunTime) {
    std::string misspelt = "dta";
    EXPECT_THROW(QXL::elementId(misspelt), std::out_of_range);
    EXPECT_THROW(QXL::typeId(std::string("data")), std::out_of_range);
    EXPECT_THROW(QXL::elementName(-1), std::out_of_range);
    EXPECT_THROW(QXL::typeName(1307), std::out_of_range);
}
