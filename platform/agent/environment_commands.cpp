// The environment manager ("qxaenvm"): private values of environments.
#include "agent_commands.h"

namespace qxagent {

namespace {

AgentError getPrivate(CommandContext& c) {
    std::string eid = normalGuid(childText(c.command, E_EID));
    std::string name = childText(c.command, E_NAME);
    if (eid.empty() || name.empty()) return AgentError(AGENT_BAD_REQUEST, "a private value needs an eid and a name");
    std::string bytes;
    if (c.store.getPrivate(eid, name, &bytes) != 0)
        return AgentError(AGENT_NOT_FOUND, "no private value " + name + " of " + eid);
    if (c.answer.putValueBase64(bytes, E_VALUE) != 0) return AgentError(AGENT_INTERNAL, "cannot write the value");
    return agentOk();
}

}  // namespace

void addEnvironmentCommands(CommandTable& table) { table["qxaenvm/get_private"] = getPrivate; }

}  // namespace qxagent
