// Names in the order a person reads them: the comparison itself, and the
// pager's pages of environments sorted that way, so that a name lands on
// the same page whichever page is asked for.
#include "natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent_store.h"
#include "fixture.h"
#include "pager_query.h"

namespace {

int sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

int compare(const std::string& a, const std::string& b) {
    return sign(qxagent::naturalCompare(a.data(), a.size(), b.data(), b.size()));
}

TEST(NaturalOrder, DigitRunsCompareByValueAndLettersInEitherCase) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"ct101", "ct1003", -1},
        {"ct2", "ct10", -1},
        {"ct10", "ct10", 0},
        {"ct9", "ct09", 1},  // equal by value: by bytes
        {"ct007", "ct8", -1},
        {"alpha", "Beta", -1},
        {"Alpha", "alpha", -1},  // equal but for case: by bytes
        {"ct", "ct1", -1},
        {"ct1", "ct1a", -1},
        {"ct1a", "ct1b", -1},
        {"ct1-2", "ct1-10", -1},
        {"v2.9", "v2.10", -1},
        {"a-1", "a1", -1},  // "-" sorts before digits, letters after
        {"a1", "aa", -1},
        {"99999999999999999999999", "100000000000000000000000", -1},
        {"", "a", -1},
        {"", "", 0},
        {"caf\xc3\xa9", "cafe", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.order, compare(c.a, c.b)) << c.a << " vs " << c.b;
        EXPECT_EQ(-c.order, compare(c.b, c.a)) << c.b << " vs " << c.a;
    }
}

// Sorting by the comparison is a total order: sorting any shuffle of the
// names gives the same list.
TEST(NaturalOrder, SortsAListTheSameWayFromAnyStart) {
    std::vector<std::string> names{"ct1003", "ct101", "ct2", "CT2", "ct02", "ct10", "web", "Web1", "ct",
                                   "ct-1",   "ct_1",  "ct1a", "ct1", "a",   "B",    "",     "ct10b", "ct10a"};
    auto less = [](const std::string& a, const std::string& b) { return compare(a, b) < 0; };
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(), less);
    EXPECT_EQ((std::vector<std::string>{"", "a", "B", "ct", "ct-1", "ct1", "ct1a", "CT2", "ct02", "ct2", "ct10",
                                        "ct10a", "ct10b", "ct101", "ct1003", "ct_1", "web", "Web1"}),
              sorted);
    std::reverse(names.begin(), names.end());
    for (int i = 0; i < 5; ++i) {
        std::rotate(names.begin(), names.begin() + 7, names.end());
        std::vector<std::string> again = names;
        std::sort(again.begin(), again.end(), less);
        EXPECT_EQ(sorted, again);
    }
}

// The pager's pages of names sorted by name: read three at a time, they
// come in natural order across the pages' boundaries.
TEST(NaturalOrder, ThePagerPagesNamesInNaturalOrder) {
    std::string error;
    std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
    ASSERT_TRUE(store) << error;
    const char* const names[] = {"ct1003", "ct101", "ct2", "ct10", "ct102", "ct1", "web"};
    std::string fixture = "<agent><node eid='00000000-0000-0000-0000-0000000000aa' name='node' type='hn' status='6'>";
    int n = 0;
    for (const char* name : names)
        fixture += "<node eid='00000000-0000-0000-0000-0000000000c" + std::to_string(n++) + "' name='" + name +
                   "' type='ct' status='6'/>";
    ASSERT_EQ(0, qxagent::loadFixtureText(*store, fixture + "</node></agent>", &error)) << error;

    // By type, the index's order; without it, SQLite sorts by itself.
    const struct {
        const char* where;
        std::vector<std::string> names;
    } cases[] = {
        {"pager.env.type = 'ct'", {"ct1", "ct2", "ct10", "ct101", "ct102", "ct1003", "web"}},
        {"", {"ct1", "ct2", "ct10", "ct101", "ct102", "ct1003", "node", "web"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<std::string> seen;
        for (int offset = 0; offset < 9; offset += 3) {
            qxagent::PagerSelect select;
            select.fields = {"pager.env.name"};
            select.where = c.where;
            select.sortFields = {"pager.env.name"};
            select.count = 3;
            select.offset = offset;
            qxagent::PagerRows rows;
            ASSERT_EQ(0, qxagent::runPagerSelect(store->db(), select, &rows, &error)) << error;
            EXPECT_EQ(static_cast<long long>(c.names.size()), rows.total);
            for (const std::vector<std::string>& row : rows.rows) seen.push_back(row.at(0));
        }
        EXPECT_EQ(c.names, seen);
    }
}

}  // namespace
