// Client of the agent's computer manager ("computerm"): what a node's
// hardware holds. Asked through the node's remote target (its EID in text
// form).
#pragma once

#include <string>
#include <vector>

#include "sdk/request.h"

namespace QXL {

// One partition of a disk: its device, where it is mounted ("" when it is
// not) and its file system type.
struct QXLDiskPartition {
    std::string device;
    std::string mountPoint;
    std::string fsType;
};

struct QXLDisk {
    std::string name;
    std::vector<QXLDiskPartition> partitions;
};

class QXLComputerMAgent : public QXLRequestModificatorAgent<QXLComputerMAgent> {
public:
    QXLComputerMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLComputerMAgent& getThis() override { return *this; }
    // The node's disks in the agent's order; *disks is replaced only when
    // the answer reads.
    int getDisks(std::vector<QXLDisk>* disks);
};

}  // namespace QXL
