/*
 * Checks that the run-time map between numeric ids and names answers consistently in both
 * directions, first against a hand-written list and then against rows generated from the shared
 * definition file. Lookups go through the single object returned by getMap(), and an unknown id or
 * name is recognised by comparing the answer with the end entry. Elements and types have separate
 * lookup methods, so a row is checked with the pair that belongs to its own table.
 */
#include "protocol/element_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using QXL::QXLDefaultMap;
using QXL::QXLMapEntry;

namespace {

// Builds the string from the stored length, so a wrong length in an entry fails the comparison
// even when the characters are right.
std::string nameOf(const QXLMapEntry& e) { return std::string(e.name, e.length); }

struct Named {
    int id;
    const char* name;
};

struct Row {
    int id;
    std::string name;
};

// Expands the definition file inside the braces with type rows defined away, leaving one {id,
// name} row per element. Both macros must exist before the include and be undefined afterwards,
// because tableTypes() defines them again with the roles swapped.
std::vector<Row> tableElements() {
    return {
#define QXL_ELEMENT(id, name) {id, name},
#define QXL_TYPE(id, name)
#include "protocol/element_ids.def"
#undef QXL_ELEMENT
#undef QXL_TYPE
    };
}

std::vector<Row> tableTypes() {
    return {
#define QXL_ELEMENT(id, name)
#define QXL_TYPE(id, name) {id, name},
#include "protocol/element_ids.def"
#undef QXL_ELEMENT
#undef QXL_TYPE
    };
}

}  // namespace

// Ids the panel also reaches by name: both ways must meet on one element.
TEST(ElementMap, IdsThatThePanelAlsoReadsByName) {
    const std::vector<Named> cases = {
        {1307, "data"},      {1044, "system"},        {1652, "dst"},           {1068, "host"},
        {1026, "name"},      {1018, "value"},         {1017, "item"},          {1460, "ping"},
        {1428, "subscribe"}, {1750, "webcp"},         {1751, "http_request"},  {1752, "http_response"},
        {1949, "filer"},     {1162, "download"},      {1866, "eid"},           {1404, "ok"},
        {1396, "error"},     {1405, "code"},          {1224, "message"},       {1192, "status"},
        {1328, "body"},      {1156, "path"},          {1024, "size"},          {1157, "cwd"},
        {1399, "auth"},      {1898, "op_log"},        {2042, "put_ops"},       {1744, "row_set"},
        {1739, "row"},       {1082, "param"},         {1859, "role"},          {1161, "file"},
    };
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    for (const Named& c : cases) {
        SCOPED_TRACE(c.id);
        QXLMapEntry byId = map.findID(c.id);
        EXPECT_EQ(nameOf(byId), c.name);
        EXPECT_EQ(byId.id, c.id);
        QXLMapEntry byName = map.findName(c.name, std::strlen(c.name));
        EXPECT_EQ(byName.id, c.id);
        EXPECT_EQ(byName, byId);
    }
}

// Every row of the shared table answers both ways, so a clash slipped into
// the table (one name under two ids) shows up here as well as at build time.
TEST(ElementMap, EveryTableRowRoundTrips) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    // Two rows sharing a name cannot both pass: findName gives one id for that name, so the row
    // with the other id fails. Two names under one id fail the same way through findID.
    for (const Row& r : tableElements()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(nameOf(map.findID(r.id)), r.name);
        EXPECT_EQ(map.findName(r.name.data(), r.name.size()).id, r.id);
    }
    for (const Row& r : tableTypes()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(nameOf(map.findTypeID(r.id)), r.name);
        EXPECT_EQ(map.findTypeName(r.name.data(), r.name.size()).id, r.id);
    }
}

TEST(ElementMap, UnknownIdsAndNamesAnswerEnd) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    // 1306 and 1308 sit on either side of the known id 1307, so a lookup that settled for the
    // nearest entry would fail here.
    for (int id : {0, -1, 1, 11, 1306, 1308, 99999}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(map.findID(id), QXLDefaultMap::end);
        EXPECT_EQ(map.findTypeID(id), QXLDefaultMap::end);
    }
    EXPECT_EQ(map.findName("", 0), QXLDefaultMap::end);
    // A null pointer is a valid argument when the length is 0.
    EXPECT_EQ(map.findName(nullptr, 0), QXLDefaultMap::end);
    EXPECT_EQ(map.findName("dat", 3), QXLDefaultMap::end);
    // Matching is case-sensitive: "data" is id 1307, while "Data" is unknown.
    EXPECT_EQ(map.findName("Data", 4), QXLDefaultMap::end);
    EXPECT_EQ(map.findName("INVALID_XML_TAG", 15), QXLDefaultMap::end);
    EXPECT_EQ(map.findTypeName("", 0), QXLDefaultMap::end);
    EXPECT_EQ(map.findTypeName("nosuchtype", 10), QXLDefaultMap::end);
}

TEST(ElementMap, EndIsTheEmptyNameWithIdMinusOne) {
    EXPECT_STREQ(QXLDefaultMap::end.name, "");
    EXPECT_EQ(QXLDefaultMap::end.length, 0u);
    EXPECT_EQ(QXLDefaultMap::end.id, -1);
}

// Names are compared by length and bytes: a name inside a longer buffer,
// without a terminating NUL, is found; a prefix of a known name is not.
TEST(ElementMap, NameLookupUsesTheGivenLengthOnly) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    const char buffer[] = {'d', 'a', 't', 'a', 'b', 'a', 's', 'e'};
    EXPECT_EQ(map.findName(buffer, 4).id, 1307);
    // Read at its full length of 8 the same buffer spells "database", which is no element,
    // although its first four bytes matched above.
    EXPECT_EQ(map.findName(buffer, sizeof buffer), QXLDefaultMap::end);
    EXPECT_EQ(map.findName("system/token", 6).id, 1044);

    // Equality takes in the name as well as the id: an entry with id 1307 but the name "datum"
    // must differ from the one in the map.
    QXLMapEntry copy{"data", 4, 1307};
    EXPECT_EQ(map.findID(1307), copy);
    EXPECT_NE(map.findID(1307), (QXLMapEntry{"datum", 5, 1307}));
    EXPECT_NE(map.findID(1307), QXLDefaultMap::end);
}

// Elements and types are two separate tables: "event" names an element and a
// type under different ids.
TEST(ElementMap, TypesAreASeparateTable) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    EXPECT_EQ(nameOf(map.findID(292)), "qxa");  // the agent's record namespace
    // These ids are known to the type lookup alone, so a map that fell back from one table to the
    // other would fail the second check.
    for (int id : {122, 147, 148, 160}) {
        SCOPED_TRACE(id);
        EXPECT_NE(map.findTypeID(id), QXLDefaultMap::end);
        EXPECT_EQ(map.findID(id), QXLDefaultMap::end);
    }
    EXPECT_EQ(nameOf(map.findTypeID(122)), "env");
    EXPECT_EQ(nameOf(map.findTypeID(147)), "token");
    EXPECT_EQ(map.findTypeName("event", 5).id, 160);
    EXPECT_EQ(map.findName("event", 5).id, 1612);
    EXPECT_EQ(map.findTypeID(1307), QXLDefaultMap::end);
    EXPECT_EQ(map.findTypeName("data", 4), QXLDefaultMap::end);
}

TEST(ElementMap, GetMapIsOneObject) {
    EXPECT_EQ(&QXLDefaultMap::getMap(), &QXLDefaultMap::getMap());
}
