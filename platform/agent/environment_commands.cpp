// The environment manager ("qxaenvm"): private values of environments, the
// node's virtualization information and settings and the environment an
// address belongs to.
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

// The settings' redirect services: vt_settings/redirect_services/service
// (name, port)...
AgentError getVtSettings(CommandContext& c) {
    QXL::QXLMessageIterator& at = c.answer;
    if (at.newChild(std::string("vt_settings")) != 0 || at.newChild(std::string("redirect_services")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the settings");
    for (const std::pair<std::string, int>& service : c.store.redirectServices()) {
        if (at.newChild(std::string("service")) != 0 || at.putValue(service.first, E_NAME) != 0 ||
            at.putValue(service.second, std::string("port")) != 0 || at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the settings");
    }
    at.seekParent();
    at.seekParent();
    return agentOk();
}

// The node's virtualization information: vt_info with the EID of the
// environment the panel runs in (the setting "panel_environment", else the
// hardware node).
AgentError getVtInfo(CommandContext& c) {
    std::string node = c.store.hardwareNode();
    std::string own = normalGuid(c.store.setting("panel_environment"));
    if (own.empty()) own = node;
    if (own.empty()) return AgentError(AGENT_NOT_FOUND, "the agent knows no node");
    QXL::QXLMessageIterator& at = c.answer;
    if (at.newChild(std::string("vt_info")) != 0 || at.putValue(own, E_EID) != 0 ||
        at.putValue(node == own ? std::string("hn") : std::string("ct"), E_TYPE) != 0 || at.seekParent() != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the information");
    return agentOk();
}

// The environment that serves the address the request came to (the link's
// server address).
AgentError determineEnv(CommandContext& c) {
    const QXL::QXLMessageIterator& at = c.command;
    std::string address;
    if (at.seek(std::string("link")) != 0) return AgentError(AGENT_BAD_REQUEST, "the request names no link");
    at.getValue(address, std::string("server_address"));
    at.seekParent();
    if (address.empty()) return AgentError(AGENT_BAD_REQUEST, "the link names no server address");
    std::string eid = c.store.envOfAddress(address);
    // The hardware node is no environment a request can be addressed to:
    // its addresses answer as unknown ones do.
    if (eid.empty() || eid == c.store.hardwareNode())
        return AgentError(AGENT_NO_ENV_FOR_ADDRESS, "no environment serves " + address);
    if (c.answer.putValue(eid, E_EID) != 0) return AgentError(AGENT_INTERNAL, "cannot write the environment");
    return agentOk();
}

}  // namespace

void addEnvironmentCommands(CommandTable& table) {
    table["qxaenvm/get_private"] = getPrivate;
    table["qxaenvm/get_vt_settings"] = getVtSettings;
    table["qxaenvm/get_vt_info"] = getVtInfo;
    table["qxaenvm/determine_env"] = determineEnv;
}

}  // namespace qxagent
