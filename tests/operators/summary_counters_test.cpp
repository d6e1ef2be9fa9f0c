/*
 * Checks the numbers a summary reports and the arithmetic behind them. A fixture is read back
 * through an environment cache, each environment is offered to a QXCPEnvSummary together with a
 * selection, and the resulting counters are flattened into text lines that are compared in answer
 * order. Status names, mount points and the hidden-container switch come from TableSources, which
 * a test may change before it counts. The later tests call saturatingAdd and mountPointOf
 * directly, and run the memory rules on a single container.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "summary/resource_counters.h"
#include "summary_fixture.h"

namespace {

using namespace summary_test;

// The memory counter reports "no limit" as the largest 64-bit value, so this is how unlimited
// looks in a count line.
const std::string kUnlimited = std::to_string(LLONG_MAX);

// Every environment of the list added to a summary of that kind.
std::vector<std::string> count(QXCPEnvSummary::Kind kind, FixtureCache& cache, TableSources& sources,
                               const QXCPEnvSelection& selection) {
    QXCPEnvSummary summary(kind, sources, cache);
    // Nodes and containers alike are offered; the summary's kind decides which of them count, so a
    // NODES summary of this fixture totals 2 although eight environments are added.
    for (auto it = cache.list->begin(); it != cache.list->end(); ++it) summary.add(**it, selection);
    return table(summary);
}

// Everything of the list visible, in all groups.
QXCPEnvSelection everything(const FixtureCache& cache) {
    QXCPEnvSelection all;
    for (auto it = cache.list->begin(); it != cache.list->end(); ++it) {
        all.visible.insert(it.core().eid);
        all.filter.entries[it.core().eid] = QXCP_GROUP_ALL;
    }
    return all;
}

class SummaryCounters : public ::testing::Test {
protected:
    SummaryCounters() : cache(fixture()) {
        sources.mounts[eid(kNodeA)] = {"/", "/data", "/data/private"};
        // Node B is stopped, yet it gets mount points on purpose: if it were asked for them, c6's
        // 700 would be charged to "/data" and mountReads would rise to 2.
        sources.mounts[eid(kNodeB)] = {"/", "/data"};
    }
    FixtureCache cache;
    TableSources sources;
};

// Both nodes list halvorn among their child types, but node B is stopped, so halvorn counts once.
// Node A also lists hn, its own type, and that gives no line. Node A writes its platform as
// "Linux" and still shares the linux count with node B.
TEST_F(SummaryCounters, NodesByStatusPlatformRunningChildTypesAndAlert) {
    EXPECT_EQ((std::vector<std::string>{"total=2", "env_status_type:running=1", "env_status_type:stopped=1",
                                        "env_platform_type:linux=2", "env_vt_type:halvorn=1",
                                        "env_alerted_type:alerted=1"}),
              count(QXCPEnvSummary::NODES, cache, sources, everything(cache)));
}

// The node's own container is left out while hidden; the windows
// container's memory without limit makes the commitment unlimited for good;
// each private area is charged to the longest mount point that holds it
// (/data2x/102 on "/"), nothing when none holds it (c5) or the node is
// stopped (c6).
TEST_F(SummaryCounters, ContainersByEveryCounter) {
    EXPECT_EQ((std::vector<std::string>{"total=5", "env_status_type:running=3", "env_status_type:stopped=2",
                                        "env_platform_type:linux=3", "env_platform_type:solaris=1",
                                        "env_platform_type:windows=1", "env_vt_type:halvorn=4", "env_vt_type:vm=1",
                                        "env_alerted_type:alerted=1", "ve_disk_type:/=500",
                                        "ve_disk_type:/data/private=1000", "ve_memory_type:mem_swap_commitment=" +
                                                                              kUnlimited}),
              count(QXCPEnvSummary::CONTAINERS, cache, sources, everything(cache)));
    // c1, c2 and c5 all sit on node A, so its mount points must be read once and reused; c2 is
    // charged although it is stopped itself, because its node runs.
    EXPECT_EQ(1, sources.mountReads) << "one disk query per running node";
}

TEST_F(SummaryCounters, HiddenContainerCountedWhenTheAgentShowsIt) {
    // Adds c3, the container with VEID 1, which brings the total from five to six.
    sources.shown = true;
    EXPECT_EQ("total=6", count(QXCPEnvSummary::CONTAINERS, cache, sources, everything(cache))[0]);
}

// A container counts only when the session sees it itself: its node being
// selected brings in only the containers the agent let the session see.
TEST_F(SummaryCounters, ContainersOfASelectedNodeCountOnlyWhenVisible) {
    QXCPEnvSelection selection;
    // The entry is on the node alone, so c1 takes its groups from there: it is counted by status
    // and in no other group. c2, c4 and c5 match the same entry but are missing from visible.
    selection.filter.entries[eid(kNodeA)] = QXCP_GROUP_STATUS;
    selection.visible = {eid(kNodeA), eid(kC1)};
    EXPECT_EQ((std::vector<std::string>{"total=1", "env_status_type:running=1"}),
              count(QXCPEnvSummary::CONTAINERS, cache, sources, selection));
    // The node's entry stays in the filter, which shows that an entry without visibility counts
    // nothing.
    selection.visible.clear();
    EXPECT_EQ((std::vector<std::string>{"total=0"}), count(QXCPEnvSummary::CONTAINERS, cache, sources, selection));
}

TEST_F(SummaryCounters, OnlyTheRequestedGroupsAreCounted) {
    QXCPEnvSelection selection = everything(cache);
    selection.filter.entries[eid(kC4)] = QXCP_GROUP_ALERTED | QXCP_GROUP_VT;
    // The nodes' entries have to go as well, or their containers would be selected through them.
    // c3 keeps its entry with all groups but is hidden, which leaves c4 as the total of 1.
    selection.filter.entries.erase(eid(kC1));
    selection.filter.entries.erase(eid(kC2));
    selection.filter.entries.erase(eid(kC5));
    selection.filter.entries.erase(eid(kNodeA));
    selection.filter.entries.erase(eid(kNodeB));
    selection.filter.entries.erase(eid(kC6));
    EXPECT_EQ((std::vector<std::string>{"total=1", "env_vt_type:vm=1", "env_alerted_type:alerted=1"}),
              count(QXCPEnvSummary::CONTAINERS, cache, sources, selection));
}

TEST_F(SummaryCounters, StatusWithoutANameCountsInTheTotalOnly) {
    // Status 7, that of node B, now has no name: the node stays in the total of 2, gets no status
    // line, and the platform line follows directly.
    sources.names = {{6, "running"}};
    std::vector<std::string> lines = count(QXCPEnvSummary::NODES, cache, sources, everything(cache));
    EXPECT_EQ("total=2", lines[0]);
    EXPECT_EQ("env_status_type:running=1", lines[1]);
    EXPECT_EQ("env_platform_type:linux=2", lines[2]);
}

// LLONG_MAX stands for unlimited and is absorbing: once a total reaches it, no later value moves
// it, not even -1. Any other negative value means there is nothing to add, so 5 plus -1 stays 5. A
// sum that would pass the top, such as LLONG_MAX - 5 plus 10, becomes unlimited.
TEST(SaturatingAdd, UnlimitedAbsorbsAndOverflowSaturates) {
    const int64_t U = LLONG_MAX;
    struct Case {
        int64_t total, value, expected;
    } cases[] = {
        {5, 7, 12},        {0, U, U},  {U, 9, U},       {U, -1, U},
        {LLONG_MAX - 1, 1, U},          {LLONG_MAX - 5, 10, U},  // past the top: unlimited, never wrapped
        {5, -1, 5},        // no value adds nothing
        {5, LLONG_MIN, 5},
    };
    for (const Case& c : cases) {
        int64_t t = c.total;
        saturatingAdd(t, c.value);
        EXPECT_EQ(c.expected, t) << c.total << " + " << c.value;
    }
}

// A mount point holds a path only when the match ends at a separator and something longer than the
// bare mount name is given: "/data2" does not hold "/data2x/101", and "/data" does not hold
// "/data" itself. The longest match wins whatever the list order, and "\\" separates as "/" does.
// Empty mount points, which a node reports for unmounted partitions, are passed over.
TEST(MountPointOf, LongestMountPointThatHoldsThePath) {
    struct Case {
        const char* path;
        std::vector<std::string> mounts;
        const char* expected;
    } cases[] = {
        {"/data/private/101", {"/", "/data", "/data/private"}, "/data/private"},
        {"/data/private/101", {"/data/private", "/data", "/"}, "/data/private"},
        {"/data2x/101", {"/data2", "/"}, "/"},
        {"/data2/101", {"/data2", "/"}, "/data2"},
        {"/data/", {"/data/"}, "/data/"},
        {"/data", {"/data"}, ""},
        {"/srv/101", {"/data", "/home"}, ""},  // none holds it: nothing is charged
        {"relative/101", {"/", "/data"}, ""},
        {"C:\\vz\\101", {"C:\\", "C:\\vz"}, "C:\\vz"},
        {"/x", {}, ""},
        {"/x", {"", "/"}, "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, mountPointOf(c.path, c.mounts)) << c.path;
}

// One container on a running node with its memory rule: what it adds to
// "mem_swap_commitment" ("none" when nothing).
std::string memoryOf(const std::string& attributes, const std::string& limitElements) {
    const std::string text = std::string("<agent><node eid='") + kNodeA + "' name='a' type='hn' status='6'>" +
                             "<node eid='" + kC1 + "' name='c1' type='halvorn' status='6' veid='101' " + attributes +
                             ">" + limitElements + "</node></node></agent>";
    FixtureCache cache(text);
    TableSources sources;
    QXCPEnvSelection all;
    all.visible = {eid(kC1)};
    // With the memory group alone requested, the other counters cannot affect the result.
    all.filter.entries[eid(kC1)] = QXCP_GROUP_MEMORY;
    QXCPEnvSummary summary(QXCPEnvSummary::CONTAINERS, sources, cache);
    for (auto it = cache.list->begin(); it != cache.list->end(); ++it) summary.add(**it, all);
    // The memory counter is the last in answer order, so back() picks it; reordering the counters
    // would break this helper.
    const QXCPSummaryCounter::Counts& counts = summary.counters().back()->counts();
    auto found = counts.find("mem_swap_commitment");
    return found == counts.end() ? "none" : std::to_string(found->second);
}

std::string slm(const std::string& hard) {
    return "<limit name='slmmemorylimit' soft='1' hard='" + hard + "' enforced='true'/>";
}

// Under ubc the commitment is the kmemsize limit, the four socket buffer limits and the soft
// oomguarpages value in pages of 4096 bytes: 100 + 40 + 40960 = 41100. Under slm it is the slm
// limit, and under "all" the smaller of the two, so 50 beats 41100 while 99999999 does not. A
// missing mode is treated as ubc. "none" means no entry was made, which differs from a count of
// zero.
TEST(RamCounter, CommitmentByPlatformAndMemoryMode) {
    const std::string ubc = std::to_string(100 + 40 + 10 * 4096);
    // Large enough that multiplying by the page size overflows before anything is summed; the
    // result must then be unlimited.
    const std::string big = std::to_string(LLONG_MAX - 20);
    struct Case {
        const char* name;
        std::string attributes, limitElements, expected;
    } cases[] = {
        {"ubc", "platform='linux' memory_mode='ubc'", limits(100), ubc},
        {"no mode", "platform='Linux'", limits(100), ubc},
        {"slm", "platform='linux' memory_mode='slm'", slm("2000"), "2000"},
        {"all, slm unlimited", "platform='linux' memory_mode='all'", limits(100) + slm("unlimited"), ubc},
        {"all, slm smaller", "platform='linux' memory_mode='all'", limits(100) + slm("50"), "50"},
        {"all, ubc smaller", "platform='linux' memory_mode='all'", limits(100) + slm("99999999"), ubc},
        {"unknown mode", "platform='linux' memory_mode='other'", limits(100), "none"},
        {"ubc limit missing", "platform='linux'", slm("5"), "none"},
        {"ubc buffer unlimited", "platform='linux'", limits(100, "unlimited"), kUnlimited},
        {"ubc sum overflows", "platform='linux'", limits(LLONG_MAX - 20), kUnlimited},
        {"guaranteed pages overflow", "platform='linux'",
         "<limit name='kmemsize' soft='1' hard='1' enforced='true'/>"
         "<limit name='tcprcvbuf' soft='1' hard='1' enforced='true'/>"
         "<limit name='tcpsndbuf' soft='1' hard='1' enforced='true'/>"
         "<limit name='dgramrcvbuf' soft='1' hard='1' enforced='true'/>"
         "<limit name='othersockbuf' soft='1' hard='1' enforced='true'/>"
         "<limit name='oomguarpages' soft='" + big + "' hard='1' enforced='true'/>",
         kUnlimited},
        {"windows without limit", "platform='windows'", "<limit name='vprvmem' soft='1' hard='0' enforced='true'/>",
         kUnlimited},
        {"windows", "platform='windows'", "<limit name='vprvmem' soft='1' hard='5000' enforced='true'/>", "5000"},
        {"windows without record", "platform='windows'", limits(100), "none"},
        {"other platform", "platform='solaris'", limits(100), "none"},
        {"no platform", "", limits(100), "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, memoryOf(c.attributes, c.limitElements)) << c.name;
}

}  // namespace
