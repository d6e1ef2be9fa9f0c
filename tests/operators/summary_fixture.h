// One fixture for the summary's tests: environments of the stand-in agent,
// written to an environment cache file and read back as the operator reads
// the agent's cache, and the counters' other sources answered from tables.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_store.h"
#include "env_cache_writer.h"
#include "fixture.h"
#include "qxl/env_cache.h"
#include "summary/env_cache_lookup.h"
#include "summary/env_summary.h"
#include "summary/summary_sources.h"
#include "support/test_support.h"

namespace summary_test {

const char kNodeA[] = "0f9d6c2a-1b3e-4d5f-8a7b-00000000000a";
const char kNodeB[] = "0f9d6c2a-1b3e-4d5f-8a7b-00000000000b";
const char kC1[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000001";
const char kC2[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000002";
const char kC3[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000003";
const char kC4[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000004";
const char kC5[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000005";
const char kC6[] = "1a2b3c4d-5e6f-4a1b-8c2d-000000000006";

// Node A runs and holds: c1 a running linux container (ubc limits, private
// area on /data/private), c2 a stopped windows one whose memory has no
// limit (private area /data2x/102, on "/"), c3 the node's own container
// (VEID 1), c4 an alerted virtual machine, c5 a container of a platform
// that has no memory rule and a private area on no mount point. Node B is
// stopped and holds c6 (mode slm). Mount points come from the sources.
inline std::string limits(long long kmem, const std::string& tcpsndbuf = "10") {
    return "<limit name='kmemsize' soft='1' hard='" + std::to_string(kmem) + "' enforced='true'/>"
           "<limit name='tcprcvbuf' soft='1' hard='10' enforced='true'/>"
           "<limit name='tcpsndbuf' soft='1' hard='" + tcpsndbuf + "' enforced='true'/>"
           "<limit name='dgramrcvbuf' soft='1' hard='10' enforced='true'/>"
           "<limit name='othersockbuf' soft='1' hard='10' enforced='true'/>"
           "<limit name='oomguarpages' soft='10' hard='unlimited' enforced='true'/>";
}

inline std::string fixture() {
    return std::string("<agent>") +
           "<node eid='" + kNodeA + "' name='a' type='hn' status='6' platform='Linux' child_types='halvorn hn' alert='1'>"
           "<node eid='" + kC1 + "' name='c1' type='halvorn' status='6' platform='linux' veid='101'"
           " memory_mode='ubc' private='/data/private/101'>" + limits(100) +
           "<limit name='diskspace' soft='1' hard='1000' enforced='true'/></node>"
           "<node eid='" + kC2 + "' name='c2' type='halvorn' status='7' platform='Windows' veid='102'"
           " private='/data2x/102'><limit name='vprvmem' soft='1' hard='0' enforced='true'/>"
           "<limit name='diskspace' soft='1' hard='500' enforced='true'/></node>"
           "<node eid='" + kC3 + "' name='c3' type='halvorn' status='6' platform='linux' veid='1' private='/vz/1'/>"
           "<node eid='" + kC4 + "' name='c4' type='vm' status='6' platform='linux' alert='2'/>"
           "<node eid='" + kC5 + "' name='c5' type='halvorn' status='6' platform='solaris' veid='105'"
           " private='relative/105'><limit name='diskspace' soft='1' hard='300' enforced='true'/></node>"
           "</node>"
           "<node eid='" + kNodeB + "' name='b' type='hn' status='7' platform='linux' child_types='halvorn'>"
           "<node eid='" + kC6 + "' name='c6' type='halvorn' status='7' platform='linux' veid='106'"
           " memory_mode='slm' private='/data/private/106'>"
           "<limit name='slmmemorylimit' soft='1' hard='2000' enforced='true'/>"
           "<limit name='diskspace' soft='1' hard='700' enforced='true'/></node>"
           "</node></agent>";
}

inline QXL::QXLEID eid(const std::string& text) {
    QXL::QXLEID id;
    EXPECT_EQ(0, id.fromString(text)) << text;
    return id;
}

// The environments of a fixture as the agent's cache file holds them.
class FixtureCache : public QXCPEnvLookup {
public:
    explicit FixtureCache(const std::string& agentFixture) {
        std::string error;
        std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
        EXPECT_TRUE(store) << error;
        EXPECT_EQ(0, qxagent::loadFixtureText(*store, agentFixture, &error)) << error;
        const std::string path = m_dir.file("qxagent.cache");
        EXPECT_EQ(0, qxagent::writeEnvCache(*store, path, &error)) << error;
        EXPECT_EQ(0, QXL::initEnvCache(path, false));
        if (QXL::envCache()) list = QXL::envCache()->getEnvList();
        QXL::finiEnvCache();
    }
    boost::shared_ptr<const QXL::QXLEnv> find(const QXL::QXLEID& id) const override { return list->getEnv(id); }

    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list;

private:
    qxcp_test::TempDir m_dir;
};

class TableSources : public QXCPSummarySources {
public:
    std::map<int, std::string> statusNames() override { return names; }
    int nodeMounts(const QXL::QXLEID& node, std::vector<std::string>& out) override {
        ++mountReads;
        auto found = mounts.find(node);
        if (found == mounts.end()) return -1;
        out = found->second;
        return 0;
    }
    bool hiddenContainersShown() override { return shown; }

    std::map<int, std::string> names{{6, "running"}, {7, "stopped"}};
    std::map<QXL::QXLEID, std::vector<std::string> > mounts;
    bool shown = false;
    int mountReads = 0;
};

// A summary's counts as "group:key=count" lines, in answer order, after
// "total=N".
inline std::vector<std::string> table(const QXCPEnvSummary& summary) {
    std::vector<std::string> lines{"total=" + std::to_string(summary.total())};
    for (const QXCPSummaryCounterSP& counter : summary.counters())
        for (const auto& entry : counter->counts())
            lines.push_back(counter->groupType() + ":" + entry.first + "=" + std::to_string(entry.second));
    return lines;
}

}  // namespace summary_test
