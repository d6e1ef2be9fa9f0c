// Test controls ("agent_control"): faults set and cleared while the agent
// runs, the agent's clock moved ahead, and events pushed to the subscribers of a name: any data under any
// name, the agent's configuration event, or request-progress events.
#include <memory>

#include "agent_commands.h"
#include "qxl/binary.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/info_records.h"

namespace qxagent {

namespace {

// An event of the agent with an empty "data".
QXL::QXLMessage* newEmptyEvent() {
    QXL::auto_destroy<QXL::QXLMessage> event(new QXL::QXLBinary);
    if (event->create("packet") != 0 || event->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0 || event->setID("0") != 0)
        return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> to(event->newIterator());
    if (!to || to->newChild(E_DATA) != 0) return nullptr;
    return event.release();
}

// An event of the agent whose "data" holds copies of the children of the
// "data" at `push`.
QXL::QXLMessage* newEvent(const QXL::QXLMessageIterator& push) {
    QXL::auto_destroy<QXL::QXLMessage> event(newEmptyEvent());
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

void publishTo(CommandContext& c, const std::string& name, const QXL::QXLMessage& event) {
    std::vector<Delivery> pushed = c.service.publish(name, event);
    c.outcome.pushes.insert(c.outcome.pushes.end(), pushed.begin(), pushed.end());
}

// The agent's configuration as it announces a change: its record under the
// configuration's event element, to the configuration's subscribers.
AgentError pushConfiguration(CommandContext& c) {
    QXL::auto_destroy<QXL::QXLMessage> event(newEmptyEvent());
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
    QXL::auto_destroy<QXL::QXLMessage> event(newEmptyEvent());
    std::unique_ptr<QXL::QXLMessageIterator> at(event.get() ? event->newIterator() : nullptr);
    if (!at || at->seek(E_DATA) != 0) return AgentError(AGENT_INTERNAL, "cannot make the event");
    if (firstElement(control) != 0) return AgentError(AGENT_BAD_REQUEST, "a progress push holds no record");
    AgentError result;
    do {
        QXL::QXLRequestProgressData progress;
        if (QXL::QXLRequestProgressData::Reader()(control, progress) != 0 || progress.id.empty()) {
            result = AgentError(AGENT_BAD_REQUEST, "a progress record without an id");
        } else if (QXL::QXLWriterID(QXL::QXLRequestProgressData::Writer(),
                                    QXL::QXLRequestProgressData::eventTag)(*at, progress) != 0) {
            result = AgentError(AGENT_INTERNAL, "cannot make the event");
        }
    } while (!result.failed() && nextElement(control) == 0);
    control.seekParent();
    if (result.failed()) return result;
    publishTo(c, QXL::QXLRequestProgressData::subscriptionName, *event);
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
