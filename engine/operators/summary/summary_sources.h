// What the counters of a summary ask the agent beyond the environment
// cache: the names of the status codes, the mount points of a node's disks
// and whether hidden containers are shown. The operator answers through its
// agent access; tests answer from a fixture.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sdk/guid.h"

class QXCPSummarySources {
public:
    virtual ~QXCPSummarySources() {}
    // The status codes' names (the vocabulary "states"); as many as could
    // be read.
    virtual std::map<int, std::string> statusNames() = 0;
    // The mount points of the node's disk partitions, in the agent's order.
    // 0, or non-zero when they cannot be had.
    virtual int nodeMounts(const QXL::QXLEID& node, std::vector<std::string>& mounts) = 0;
    // False when the agent's configuration hides the node's own container
    // (VEID 1); true when it says nothing or anything else.
    virtual bool hiddenContainersShown() = 0;
};
