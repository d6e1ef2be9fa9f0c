// QXCPEnvSummary: the summary of one kind of environment, the hardware
// nodes or the containers: how many were counted and each counter's counts.
#pragma once

#include <vector>

#include "env_cache_lookup.h"
#include "sdk/env_record.h"
#include "sdk/message_iterator.h"
#include "summary_counters.h"
#include "summary_filter.h"
#include "summary_sources.h"

class QXCPEnvSummary {
public:
    enum Kind { NODES, CONTAINERS };

    // Makes the kind's counters in their answer order: status, platform,
    // virtualization type, alert, and for containers disk and memory.
    QXCPEnvSummary(Kind kind, QXCPSummarySources& sources, const QXCPEnvLookup& envs);

    // Counts the environment when it is of this summary's kind and the
    // selection lets it be seen: a node through its own EID; a container
    // the session sees through its own EID, else through its node's. The
    // node's own container (VEID 1) is left out while the agent hides it.
    void add(const QXL::QXLEnv& env, const QXCPEnvSelection& selection);

    int total() const { return m_total; }
    const std::vector<QXCPSummaryCounterSP>& counters() const { return m_counters; }

    // At the iterator's node: "total", then one "group" item per key of
    // each counter in order ("type" its group type, also the item's element
    // type where the protocol carries it, "name" the key, "count" the
    // count). 0, or the first failing write's result.
    int write(QXL::QXLMessageIterator& at) const;

private:
    bool hiddenContainer(const QXL::QXLEnv& env);

    Kind m_kind;
    QXCPSummarySources& m_sources;
    const QXCPEnvLookup& m_envs;
    int m_total;
    std::vector<QXCPSummaryCounterSP> m_counters;
    // Read on first need, once per summary.
    int m_hiddenShown;
};
