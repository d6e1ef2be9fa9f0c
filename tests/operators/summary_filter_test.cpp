#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "summary/env_selection.h"
#include "summary/summary_filter.h"
#include "summary_fixture.h"

namespace {

using agent_test::Msg;
using agent_test::parseXml;
using summary_test::eid;

// Kept in lower case because toString() gives EIDs in that form and the tests compare texts.
const char A[] = "00000000-0000-0000-0000-00000000000a";
const char B[] = "00000000-0000-0000-0000-00000000000b";
const char C[] = "00000000-0000-0000-0000-00000000000c";

// The Reader expects an iterator already standing on the filter element, so the text is wrapped in
// a packet and the iterator moved down to its first child.
template <class Filter>
int readFilter(const std::string& xml, Filter& filter) {
    Msg m(parseXml("<packet>" + xml + "</packet>"));
    std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
    EXPECT_EQ(0, it->firstChild(std::string("filter")));
    return typename Filter::Reader()(*it, filter);
}

std::string entry(const char* id, const std::string& groups = "") {
    return std::string("<env_filter><eid>") + id + "</eid>" + groups + "</env_filter>";
}

// Groups are bits: status is 1, vt is 2 and disk is 16, so status with disk gives 17, and 63 is
// the full set used when no group is named. An entry without groups reads as 0, not as 63. When an
// EID is repeated, the first entry's mask of 2 is kept and the second is ignored.
TEST(SummaryFilter, EnvironmentFilters) {
    struct Case {
        const char* name;
        std::string xml;
        int rc;
        std::map<std::string, int> entries;
        int defaultMask;
    } cases[] = {
        {"empty", "<filter/>", 0, {}, 63},
        {"defaults only", "<filter><group>env_status_type</group><group>ve_disk_type</group></filter>", 0, {}, 17},
        {"empty name is every group", "<filter><group/></filter>", 0, {}, 63},
        {"entries", "<filter>" + entry(B, "<group>env_vt_type</group>") + entry(A) + "</filter>", 0,
         {{A, 0}, {B, 2}}, 63},
        {"first of a repeated key stays",
         "<filter>" + entry(A, "<group>env_vt_type</group>") + entry(A, "<group>ve_memory_type</group>") + "</filter>",
         0, {{A, 2}}, 63},
        {"unknown group", "<filter><group>env_colour</group></filter>", -1, {}, 63},
        {"unknown group of an entry", "<filter>" + entry(A, "<group>nope</group>") + "</filter>", -1, {}, 63},
        {"entry without eid", "<filter><env_filter><group/></env_filter></filter>", -1, {}, 63},
        {"eid that is no eid", "<filter>" + entry("not-a-guid") + "</filter>", -1, {}, 63},
    };
    for (const Case& c : cases) {
        QXCPEnvSummaryFilter filter;
        ASSERT_EQ(c.rc, readFilter(c.xml, filter)) << c.name;
        // After a refusal the test relies on the return code alone and does not look at what the
        // filter holds.
        if (c.rc != 0) continue;
        std::map<std::string, int> read;
        for (const auto& e : filter.entries) read[e.first.toString()] = e.second;
        EXPECT_EQ(c.entries, read) << c.name;
        EXPECT_EQ(c.defaultMask, filter.defaultMask) << c.name;
    }
}

TEST(SummaryFilter, UnitFilters) {
    QXCPUnitSummaryFilter filter;
    EXPECT_EQ(0, readFilter("<filter><unit_filter><dn>ou=b</dn></unit_filter>"
                            "<unit_filter><dn>ou=a</dn><group>env_vt_type</group></unit_filter>"
                            "<unit_filter><dn>ou=b</dn><group>env_vt_type</group></unit_filter></filter>",
                            filter));
    EXPECT_EQ((QXCPUnitSummaryFilter::Entries{{"ou=a", 2}, {"ou=b", 0}}), filter.entries);
    // Unlike an environment filter, a unit filter must name at least one unit: an empty one is an
    // error here and does not mean everything.
    for (const char* bad : {"<filter/>", "<filter><group/></filter>", "<filter><unit_filter/></filter>",
                            "<filter><unit_filter><dn>ou=a</dn><group>x</group></unit_filter></filter>"}) {
        QXCPUnitSummaryFilter f;
        EXPECT_EQ(-1, readFilter(bad, f)) << bad;
    }
}

// A pager over a table of the EIDs the session sees (and the node of
// each), recording the clauses it is asked.
struct TablePager {
    std::vector<std::string> clauses;
    std::map<std::string, std::string> seen;  // EID -> its node ("" for a node)
    // A value other than 0 is returned as the pager's result, after the clause has been recorded
    // and before any row is added.
    int fail = 0;

    // The function keeps a pointer to this table, so the table must outlive it; changes to seen or
    // fail take effect on the next call.
    QXCPEnvPager pager() {
        return [this](const std::string& where, std::vector<QXL::QXLEID>& rows) {
            clauses.push_back(where);
            if (fail) return fail;
            // A row matches when the clause quotes its own EID or its node's. With C on node A, a
            // clause that names A brings back both.
            for (const auto& s : seen)
                if (where.empty() || where.find("'" + s.first + "'") != std::string::npos ||
                    (!s.second.empty() && where.find("'" + s.second + "'") != std::string::npos))
                    rows.push_back(eid(s.first));
            return 0;
        };
    }
};

std::set<std::string> texts(const std::set<QXL::QXLEID>& eids) {
    std::set<std::string> out;
    for (const QXL::QXLEID& e : eids) out.insert(e.toString());
    return out;
}

TEST(EnvSelection, OnlyWhatThePagerReturnsIsSelected) {
    TablePager table;
    table.seen = {{A, ""}, {C, A}};
    QXCPEnvSummaryFilter requested;
    requested.entries = {{eid(A), 2}, {eid(B), 4}};
    QXCPEnvSelection selection;
    ASSERT_EQ(0, selectEnvironments(table.pager(), requested, selection));
    ASSERT_EQ(1u, table.clauses.size());
    EXPECT_EQ(std::string("pager.env.eid='") + A + "' OR pager.env.parent_eid='" + A + "' OR pager.env.eid='" + B +
                  "' OR pager.env.parent_eid='" + B + "'",
              table.clauses[0]);
    // A keeps its requested mask of 2 and B is dropped because the pager did not return it. C came
    // back through its node, so it is visible but gets no entry of its own.
    EXPECT_EQ((QXCPEnvSummaryFilter::Entries{{eid(A), 2}}), selection.filter.entries);
    EXPECT_EQ((std::set<std::string>{A, C}), texts(selection.visible));

    // Nothing requested is visible: nothing is selected, not the request.
    table.seen.clear();
    // The selection still holds the earlier result, so this also shows that it is emptied first.
    ASSERT_EQ(0, selectEnvironments(table.pager(), requested, selection));
    EXPECT_TRUE(selection.empty());
    EXPECT_TRUE(selection.visible.empty());
}

TEST(EnvSelection, WithoutEntriesEverythingVisibleInTheDefaultGroups) {
    TablePager table;
    table.seen = {{A, ""}, {C, A}};
    QXCPEnvSummaryFilter requested;
    requested.defaultMask = QXCP_GROUP_DISK;
    QXCPEnvSelection selection;
    ASSERT_EQ(0, selectEnvironments(table.pager(), requested, selection));
    EXPECT_EQ(std::vector<std::string>{""}, table.clauses);
    // With no entries to ask about, a single empty clause is sent, and each row returned becomes
    // an entry with the default mask, 16 for disk.
    EXPECT_EQ((QXCPEnvSummaryFilter::Entries{{eid(A), 16}, {eid(C), 16}}), selection.filter.entries);
    // The pager's error code reaches the caller unchanged.
    table.fail = 401;
    EXPECT_EQ(401, selectEnvironments(table.pager(), requested, selection));
}

TEST(EnvSelection, LongListsAreAskedInBatches) {
    TablePager table;
    QXCPEnvSummaryFilter requested;
    // Two full batches and one left over must give three clauses; deriving the count from the
    // constant keeps this true if the batch size changes.
    const size_t count = 2 * kQXCPClauseBatch + 1;
    for (size_t i = 0; i < count; ++i) {
        char text[64];
        // i + 1 keeps the first EID from being all zeros, and twelve padded hex digits fill the
        // last group.
        std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012zx", i + 1);
        requested.entries[eid(text)] = 0;
        // Every second EID is visible. Indexes run from 0 to twice the batch size, so the even
        // ones number one more than a batch.
        if (i % 2 == 0) table.seen[text] = "";
    }
    QXCPEnvSelection selection;
    ASSERT_EQ(0, selectEnvironments(table.pager(), requested, selection));
    EXPECT_EQ(3u, table.clauses.size());
    EXPECT_EQ(kQXCPClauseBatch + 1, selection.filter.entries.size());
}

// Units are asked one clause each in key order, and "ou=O'Brien" sorts before "ou=a" because
// capitals come first. Both return A, so the mask 0 from the first is overwritten by 2 from the
// second. The apostrophe is doubled to stay inside the quoted name.
TEST(EnvSelection, UnitsByDnWithTheLastUnitsGroups) {
    TablePager table;
    QXCPUnitSummaryFilter units;
    units.entries = {{"ou=a", 2}, {"ou=O'Brien", 0}};
    QXCPEnvSelection selection;
    std::vector<std::string> asked;
    QXCPEnvPager pager = [&](const std::string& where, std::vector<QXL::QXLEID>& rows) {
        asked.push_back(where);
        rows.push_back(eid(A));
        if (where.find("ou=a") != std::string::npos) rows.push_back(eid(B));
        return 0;
    };
    ASSERT_EQ(0, selectUnitEnvironments(pager, units, selection));
    // A unit's nodes bring their containers, as a node's EID does.
    EXPECT_EQ((std::vector<std::string>{"pager.env.eid in (unit 'ou=O''Brien', recursive) OR "
                                        "pager.env.parent_eid in (unit 'ou=O''Brien', recursive)",
                                        "pager.env.eid in (unit 'ou=a', recursive) OR "
                                        "pager.env.parent_eid in (unit 'ou=a', recursive)"}),
              asked);
    EXPECT_EQ((QXCPEnvSummaryFilter::Entries{{eid(A), 2}, {eid(B), 2}}), selection.filter.entries);
    EXPECT_EQ(2, selection.maskOf(eid(A)));
}

}  // namespace
