// The environment manager ("qxaenvm"): private values of environments, the
// node's virtualization information and settings, the environment an
// address belongs to, and starting and stopping containers.
#include "agent_commands.h"
#include "env_cache_writer.h"
#include "sdk/event_data.h"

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

// The user of the request's live session; false when there is none (a
// restore link's session acts for nobody).
bool sessionUser(CommandContext& c, UserRecord* user) {
    const std::string ticket = requestTicket(c.request);
    SessionRecord session;
    if (ticket.empty() || c.store.useSession(ticket, c.now, &session) != SESSION_OK || session.restoreOnly) return false;
    return c.store.userById(session.userId, user);
}

// Moves a container to `state` in the name of the request's session: the
// store, then the environment cache, then the status event to the
// subscribers of agent events. A container already in that state answers
// ok and changes nothing. Access is judged before the environment is
// looked up, so that a container's user learns nothing of others.
AgentError changeState(CommandContext& c, const char* operation, int state, const char* done) {
    const std::string eid = normalGuid(childText(c.command, E_EID));
    if (eid.empty()) return AgentError(AGENT_BAD_REQUEST, std::string(operation) + " needs the eid of a container");
    UserRecord user;
    if (!sessionUser(c, &user)) return AgentError(AGENT_FORBIDDEN, std::string(operation) + " needs a live session");
    if (!mayPerform(c, user, operation, eid))
        return AgentError(AGENT_FORBIDDEN, "access denied: " + std::string(operation) + " of " + eid);
    NodeRecord node;
    if (!c.store.findNode(eid, &node)) return AgentError(AGENT_NOT_FOUND, "no environment " + eid);
    if (node.parent.empty())
        return AgentError(AGENT_BAD_REQUEST, node.name + " is the hardware node, not a container");
    if (node.status == state && node.transition == 0) return answerOk(c);

    Transaction t(c.store.db());
    if (!t.ok() || c.store.setNodeStatus(eid, state, 0) != 0)
        return AgentError(AGENT_INTERNAL, "cannot change the state of " + node.name);
    // The panel's processes read states from the cache: it changes with the
    // store or not at all.
    std::string error;
    if (!c.service.envCachePath().empty() && writeEnvCache(c.store, c.service.envCachePath(), &error) != 0)
        return AgentError(AGENT_INTERNAL, error);
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot change the state of " + node.name);

    QXL::QXLEvent event;
    event.eid.fromString(eid);
    event.time = c.now;
    event.category = QXL::QXLEnvStatusEvent::category;
    event.source = "qxaenvm";
    event.name = "status";
    event.sid = QXL::QXLSID(std::vector<unsigned char>(user.sid.begin(), user.sid.end()));
    event.info = QXL::QXLInfo(node.name + " " + done, "", false);
    boost::shared_ptr<QXL::QXLEnvStatusEvent> data(new QXL::QXLEnvStatusEvent);
    data->eid = event.eid;
    data->status = QXL::QXLEnvStatus(state, 0);
    event.data = data;
    AgentError pushed = publishEvents(c, std::vector<QXL::QXLEvent>{event});
    return pushed.failed() ? pushed : answerOk(c);
}

AgentError startEnv(CommandContext& c) { return changeState(c, "start_env", ENV_STATE_RUNNING, "started"); }

AgentError stopEnv(CommandContext& c) { return changeState(c, "stop_env", ENV_STATE_STOPPED, "stopped"); }

}  // namespace

void addEnvironmentCommands(CommandTable& table) {
    table["qxaenvm/get_private"] = getPrivate;
    table["qxaenvm/get_vt_settings"] = getVtSettings;
    table["qxaenvm/get_vt_info"] = getVtInfo;
    table["qxaenvm/determine_env"] = determineEnv;
    table["qxaenvm/start_env"] = startEnv;
    table["qxaenvm/stop_env"] = stopEnv;
}

}  // namespace qxagent
