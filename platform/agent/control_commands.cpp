// Test controls ("agent_control"): faults set and cleared while the agent
// runs, and events pushed to the subscribers of a name.
#include <memory>

#include "agent_commands.h"
#include "qxl/binary.h"
#include "sdk/auto_destroy.h"

namespace qxagent {

namespace {

// An event of the agent whose "data" holds copies of the children of the
// "data" at `push`.
QXL::QXLMessage* newEvent(const QXL::QXLMessageIterator& push) {
    QXL::auto_destroy<QXL::QXLMessage> event(new QXL::QXLBinary);
    if (event->create("packet") != 0 || event->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0 || event->setID("0") != 0)
        return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> to(event->newIterator());
    if (!to || to->newChild(E_DATA) != 0) return nullptr;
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
                std::vector<Delivery> pushed = c.service.publish(name, *event);
                c.outcome.pushes.insert(c.outcome.pushes.end(), pushed.begin(), pushed.end());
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
