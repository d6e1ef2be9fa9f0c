// Events the agent pushes to the subscribers of a name: the pushed message,
// and the two kinds of records the panel subscribes to (agent events and
// request progress).
#include <memory>

#include "agent_commands.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"

namespace qxagent {

namespace {

// A new event message holding one element `tag` per record, written by
// `writer`; null when one does not write.
template <class Record, class Writer>
QXL::QXLMessage* newRecordEvent(const std::vector<Record>& records, int tag, Writer writer) {
    QXL::auto_destroy<QXL::QXLMessage> event(newEventMessage());
    std::unique_ptr<QXL::QXLMessageIterator> at(event.get() ? event->newIterator() : nullptr);
    if (!at || at->seek(E_DATA) != 0) return nullptr;
    for (const Record& record : records)
        if (QXL::QXLWriterID(writer, tag)(*at, record) != 0) return nullptr;
    return event.release();
}

}  // namespace

QXL::QXLMessage* newEventMessage() {
    QXL::auto_destroy<QXL::QXLMessage> event(new QXL::QXLBinary);
    if (event->create("packet") != 0 || event->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0 || event->setID("0") != 0)
        return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> to(event->newIterator());
    if (!to || to->newChild(E_DATA) != 0) return nullptr;
    return event.release();
}

void publishTo(CommandContext& c, const std::string& name, const QXL::QXLMessage& event) {
    std::vector<Delivery> pushed = c.service.publish(name, event);
    c.outcome.pushes.insert(c.outcome.pushes.end(), pushed.begin(), pushed.end());
}

AgentError publishProgress(CommandContext& c, const std::vector<QXL::QXLRequestProgressData>& records) {
    QXL::auto_destroy<QXL::QXLMessage> event(
        newRecordEvent(records, QXL::QXLRequestProgressData::eventTag, QXL::QXLRequestProgressData::Writer()));
    if (!event.get()) return AgentError(AGENT_INTERNAL, "cannot make the progress event");
    publishTo(c, QXL::QXLRequestProgressData::subscriptionName, *event);
    return agentOk();
}

AgentError publishEvents(CommandContext& c, const std::vector<QXL::QXLEvent>& events) {
    QXL::auto_destroy<QXL::QXLMessage> event(newRecordEvent(events, QXL::QXLEvent::eventTag, QXL::QXLEvent::Writer()));
    if (!event.get()) return AgentError(AGENT_INTERNAL, "cannot make the event");
    publishTo(c, QXL::QXLEvent::subscriptionName, *event);
    return agentOk();
}

}  // namespace qxagent
