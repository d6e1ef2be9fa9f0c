// The container summary's counters of resource limits: the memory the
// containers are promised and their disk space per mount point of their
// node. The agent's unlimited value absorbs: once a sum is unlimited it
// stays so.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "env_cache_lookup.h"
#include "summary_counters.h"
#include "summary_sources.h"

// Adds v to t without overflow: an unlimited operand or a sum past the
// largest value gives unlimited; a negative v (no value) adds nothing.
void saturatingAdd(int64_t& t, int64_t v);

// The longest of the mount points that holds `path` (a mount point holds a
// path when the path begins with it and it ends with the separator, or the
// path goes on with one; '/' for paths that begin with it, else '\');
// of equal ones the first. "" when none holds it.
std::string mountPointOf(const std::string& path, const std::vector<std::string>& mounts);

// "mem_swap_commitment": each container's memory commitment by its
// platform and memory mode.
class QXCPRAMCounter : public QXCPSummaryCounter {
public:
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "ve_memory_type"; }
};

// Disk space limits by the mount point of the container's private area on
// its running node.
class QXCPDiskCounter : public QXCPSummaryCounter {
public:
    QXCPDiskCounter(QXCPSummarySources& sources, const QXCPEnvLookup& envs) : m_sources(sources), m_envs(envs) {}
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "ve_disk_type"; }

private:
    // The node's mount points, read once a read has succeeded; false when
    // the node is not running or its disks cannot be had.
    bool mounts(const QXL::QXLEID& node, const std::vector<std::string>*& list);

    QXCPSummarySources& m_sources;
    const QXCPEnvLookup& m_envs;
    std::map<QXL::QXLEID, std::vector<std::string> > m_mounts;
};
