// Test controls ("agent_control"): faults set and cleared while the agent
// runs, the agent's clock moved ahead, a realm added or an address moved to
// another environment, and events pushed to the subscribers of a name: any
// data under any name, the agent's configuration event, request-progress
// events, or typed agent events.
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "agent_commands.h"
#include "env_cache_writer.h"
#include "protocol/binary.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/event_data.h"
#include "sdk/info_records.h"
#include "sdk/realm_records.h"

namespace qxagent {

namespace {

// An event of the agent whose "data" holds copies of the children of the
// "data" at `push`.
QXL::QXLMessage* newEvent(const QXL::QXLMessageIterator& push) {
    QXL::auto_destroy<QXL::QXLMessage> event(newEventMessage());
    std::unique_ptr<QXL::QXLMessageIterator> to(event.get() ? event->newIterator() : nullptr);
    if (!to || to->seek(E_DATA) != 0) return nullptr;
    if (push.seek(E_DATA) != 0) return event.release();
    int rc = 0;
    if (firstElement(push) == 0) {
        do {
            rc = to->copyToChild(&push);
        } while (rc == 0 && nextElement(push) == 0);
        push.seekParent();
    }
    push.seekParent();
    return rc == 0 ? event.release() : nullptr;
}

// The agent's configuration as it announces a change: its record under the
// configuration's event element, to the configuration's subscribers.
AgentError pushConfiguration(CommandContext& c) {
    QXL::auto_destroy<QXL::QXLMessage> event(newEventMessage());
    std::unique_ptr<QXL::QXLMessageIterator> at(event.get() ? event->newIterator() : nullptr);
    if (!at || at->seek(E_DATA) != 0) return AgentError(AGENT_INTERNAL, "cannot make the event");
    AgentError e = writeConfiguration(c.store, *at);
    if (e.failed()) return e;
    publishTo(c, QXL::QXLConfiguration::subscriptionName, *event);
    return agentOk();
}

// Progress records (children of the control, each one that
// QXL::QXLRequestProgressData reads), one event element each, to the
// subscribers of request progress.
AgentError pushProgress(CommandContext& c, const QXL::QXLMessageIterator& control) {
    if (firstElement(control) != 0) return AgentError(AGENT_BAD_REQUEST, "a progress push holds no record");
    std::vector<QXL::QXLRequestProgressData> records;
    AgentError result;
    do {
        QXL::QXLRequestProgressData progress;
        if (QXL::QXLRequestProgressData::Reader()(control, progress) != 0 || progress.id.empty())
            result = AgentError(AGENT_BAD_REQUEST, "a progress record without an id");
        records.push_back(progress);
    } while (!result.failed() && nextElement(control) == 0);
    control.seekParent();
    return result.failed() ? result : publishProgress(c, records);
}

// At most this many events in one push_event: enough for a flood, not for
// a control that exhausts the agent's memory.
const long kMaxPushedEvents = 100000;

// A whole decimal number in [low, high] from the child `name`; `fallback`
// when it is missing.
bool readNumber(const QXL::QXLMessageIterator& at, const std::string& name, long long low, long long high,
                long long fallback, long long* value) {
    const std::string text = childText(at, name);
    if (text.empty()) {
        *value = fallback;
        return at.seekPresence(name) != 0;
    }
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (*end || errno != 0 || n < low || n > high) return false;
    *value = n;
    return true;
}

// The class of data a category's events carry.
std::string classOfCategory(int category) {
    if (category == QXL::QXLEnvStatusEvent::category) return "env_status";
    if (category == QXL::QXLEnvConfigEvent::category) return "env_config";
    if (category == QXL::QXLResourceAlertData::category) return "resource_alert";
    if (category == QXL::QXLServerGroupAlertData::category) return "server_group_alert";
    return "none";
}

// The event's data from the control's "data": its "class" (the category's
// own unless given; "none": no data), the EID (the event's unless the data
// names one) and the fields of that class.
AgentError readEventData(const QXL::QXLMessageIterator& at, const QXL::QXLEvent& event,
                         boost::shared_ptr<QXL::QXLEventData>* data) {
    const bool given = at.seek(E_DATA) == 0;
    const std::string type = given ? childText(at, std::string("class")) : std::string();
    const std::string kind = type.empty() ? classOfCategory(event.category) : type;
    AgentError result;
    if (kind != "none") {
        boost::shared_ptr<QXL::QXLEnvEventData> made =
            QXL::makeEventData(std::string(QXL::agentNamespaceName()) + ":" + kind);
        if (!made) {
            result = AgentError(AGENT_BAD_REQUEST, "no event data of the class " + kind);
        } else if (given && made->read(at) != 0) {
            result = AgentError(AGENT_BAD_REQUEST, "the event data of the class " + kind + " does not read");
        } else {
            if (made->eid.isEmpty()) made->eid = event.eid;
            *data = made;
        }
    }
    if (given) at.seekParent();
    return result;
}

// Typed agent events to the subscribers of agent events: `count` copies
// (1 unless given) of one event of the control's category, eid, name,
// message and data, in one message, or with "each" one message per event.
AgentError pushEvent(CommandContext& c, const QXL::QXLMessageIterator& control) {
    QXL::QXLEvent event;
    long long category = 0, count = 0, time = 0;
    if (!readNumber(control, "category", 0, 0x7fffffff, -1, &category) || category < 0)
        return AgentError(AGENT_BAD_REQUEST, "push_event needs a category, a whole number from 0");
    if (!readNumber(control, "count", 1, kMaxPushedEvents, 1, &count))
        return AgentError(AGENT_BAD_REQUEST, "push_event pushes 1 to " + std::to_string(kMaxPushedEvents) + " events");
    if (!readNumber(control, "time", 0, 0x7fffffffffffLL, c.now, &time))
        return AgentError(AGENT_BAD_REQUEST, "push_event takes a time in seconds since the epoch");
    const std::string eid = childText(control, E_EID);
    if (!eid.empty() && normalGuid(eid).empty()) return AgentError(AGENT_BAD_REQUEST, "push_event names no EID");
    if (!eid.empty()) event.eid.fromString(normalGuid(eid));
    event.category = static_cast<int>(category);
    event.time = static_cast<time_t>(time);
    event.source = "agent_control";
    event.name = childText(control, E_NAME);
    event.info = QXL::QXLInfo(childText(control, E_MESSAGE), "", false);
    AgentError e = readEventData(control, event, &event.data);
    if (e.failed()) return e;
    const bool each = control.seekPresence(std::string("each")) == 0;
    if (!each) return publishEvents(c, std::vector<QXL::QXLEvent>(static_cast<size_t>(count), event));
    const std::vector<QXL::QXLEvent> one(1, event);
    for (long long i = 0; i < count; ++i) {
        e = publishEvents(c, one);
        if (e.failed()) return e;
    }
    return agentOk();
}

// A realm of the node added while the agent runs ("guid", "name", "type").
// Nothing is pushed: the agent's configuration event tells its clients.
AgentError addRealm(CommandContext& c, const QXL::QXLMessageIterator& control) {
    RealmRecord realm;
    realm.guid = normalGuid(childText(control, "guid"));
    realm.name = childText(control, E_NAME);
    long long type = -1;
    if (realm.guid.empty() || !readNumber(control, "type", 0, 0x7fffffff, -1, &type) || type < 0)
        return AgentError(AGENT_BAD_REQUEST, "add_realm needs a guid and a type");
    realm.type = static_cast<int>(type);
    if (c.store.addRealm(realm) != 0) return AgentError(AGENT_BAD_REQUEST, "cannot add the realm " + realm.guid);
    return agentOk();
}

// An address moves to the environment "eid" (without one it belongs to
// none), in the store and the environment cache together. Nothing is
// pushed: the caller pushes the event it wants seen.
AgentError moveAddress(CommandContext& c, const QXL::QXLMessageIterator& control) {
    const std::string address = childText(control, "address");
    const std::string given = childText(control, E_EID);
    const std::string eid = normalGuid(given);
    if (address.empty() || (!given.empty() && eid.empty()))
        return AgentError(AGENT_BAD_REQUEST, "env_address needs an address and, if any, the eid of an environment");
    if (!eid.empty() && !c.store.findNode(eid, nullptr)) return AgentError(AGENT_NOT_FOUND, "no environment " + eid);
    Transaction t(c.store.db());
    if (!t.ok() || c.store.moveEnvAddress(address, eid) != 0)
        return AgentError(AGENT_INTERNAL, "cannot move the address " + address);
    std::string error;
    if (!c.service.envCachePath().empty() && writeEnvCache(c.store, c.service.envCachePath(), &error) != 0)
        return AgentError(AGENT_INTERNAL, error);
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot move the address " + address);
    return agentOk();
}

AgentError control(CommandContext& c) {
    const QXL::QXLMessageIterator& at = c.command;
    if (firstElement(at) != 0) return AgentError(AGENT_BAD_REQUEST, "an empty control");
    AgentError result;
    do {
        std::string what = at.getName();
        std::string text;
        if (what == "fault") {
            at.getValue(text, 0);
            if (c.faults.add(text, &text) != 0) result = AgentError(AGENT_BAD_REQUEST, text);
        } else if (what == "clear") {
            c.faults.clear();
        } else if (what == "push") {
            std::string name = childText(at, E_NAME);
            QXL::auto_destroy<QXL::QXLMessage> event(newEvent(at));
            if (name.empty() || !event.get()) {
                result = AgentError(AGENT_BAD_REQUEST, "a push needs a name and data");
            } else {
                publishTo(c, name, *event);
            }
        } else if (what == "push_config") {
            result = pushConfiguration(c);
        } else if (what == "push_progress") {
            result = pushProgress(c, at);
        } else if (what == "push_event") {
            result = pushEvent(c, at);
        } else if (what == "add_realm") {
            result = addRealm(c, at);
        } else if (what == "env_address") {
            result = moveAddress(c, at);
        } else if (what == "advance_clock") {
            // Seconds the agent's clock jumps ahead (session expiry without
            // waiting for it); at most a year at a time.
            int seconds = -1;
            if (at.getValue(seconds, 0) != 0 || seconds <= 0 || seconds > 366 * 86400) {
                result = AgentError(AGENT_BAD_REQUEST, "advance_clock takes 1 to 31622400 seconds");
            } else {
                c.service.advanceClock(seconds);
            }
        } else {
            result = AgentError(AGENT_BAD_REQUEST, "unknown control " + what);
        }
    } while (!result.failed() && nextElement(at) == 0);
    at.seekParent();
    return result.failed() ? result : answerOk(c);
}

}  // namespace

void addControlCommands(CommandTable& table) { table["agent_control"] = control; }

}  // namespace qxagent
