// The computer manager ("computerm"): what a node's hardware holds.
#include "agent_commands.h"

namespace qxagent {

namespace {

// The disks of the request's node (its remote target, "master" or an EID;
// the agent's own node without one), each with its partitions in order:
// disk (name, partition (device, mount_point, fs_type)...)...
AgentError getDisks(CommandContext& c) {
    std::string node;
    AgentError e = requestedNode(c, &node);
    if (e.failed()) return e;
    QXL::QXLMessageIterator& at = c.answer;
    if (at.newChild(std::string("computerm")) != 0) return AgentError(AGENT_INTERNAL, "cannot write the disks");
    std::string disk;
    bool open = false;
    for (const EnvPartition& p : c.store.partitions(node)) {
        if (!open || p.disk != disk) {
            if ((open && at.seekParent() != 0) || at.newChild(std::string("disk")) != 0 ||
                at.putValue(p.disk, E_NAME) != 0)
                return AgentError(AGENT_INTERNAL, "cannot write the disks");
            disk = p.disk;
            open = true;
        }
        if (at.newChild(std::string("partition")) != 0 || at.putValue(p.device, std::string("device")) != 0 ||
            at.putValue(p.mountPoint, std::string("mount_point")) != 0 ||
            at.putValue(p.fsType, std::string("fs_type")) != 0 || at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the disks");
    }
    if (open) at.seekParent();
    at.seekParent();
    return agentOk();
}

}  // namespace

void addComputerCommands(CommandTable& table) { table["computerm/get_disks"] = getDisks; }

}  // namespace qxagent
