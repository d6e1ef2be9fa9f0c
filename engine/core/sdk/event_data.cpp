/*
 * Writes and reads the fields of the agent's event data classes and creates the right object for
 * an element type. On reading, makeEventData first picks the class from the type text, then the
 * caller runs read() on the new object at the data element. Each write() and read() pair must use
 * the same elements, and both begin with the environment id.
 */
#include "sdk/event_data.h"

#include "protocol/element_ids.h"
#include "sdk/realm_records.h"
#include "sdk/record_fields.h"

namespace QXL {

namespace {

constexpr int EID = elementId("eid");
constexpr int MESSAGE = elementId("message");
// Fields the element-id map has no id for: written by name.
const std::string STATE = "state";
const std::string TRANSITION = "transition";
const std::string RESOURCE = "resource";
const std::string VALUE = "value";
const std::string LIMIT = "limit";

int putEID(QXLMessageIterator& it, const QXLEID& eid) { return it.putObj(eid, EID); }

// The id is optional, so an event without one keeps the empty GUID its object was made with.
int getEID(const QXLMessageIterator& it, QXLEID& eid) {
    return QXLReaderID(QXLGUID::Reader(), EID, QXL_READER_OPTIONAL)(it, eid);
}

}  // namespace

// Categories of the agent's events. Other numbers are events of no
// environment (the agent's own notices).
const int QXLEnvStatusEvent::category = 1;
const int QXLEnvConfigEvent::category = 2;
const int QXLResourceAlertData::category = 3;
const int QXLServerGroupAlertData::category = 4;

// Like the other methods here, it stops at the first failure and returns that code; fields written
// before it stay in the message.
int QXLEnvStatusEvent::write(QXLMessageIterator& it) const {
    int rc = putEID(it, eid);
    if (rc == 0) rc = it.putValue(status.state, STATE);
    if (rc == 0) rc = it.putValue(status.transition, TRANSITION);
    return rc;
}

// Fills the members directly, not through a local copy, so after a failure the object may be half
// filled and should be discarded.
int QXLEnvStatusEvent::read(const QXLMessageIterator& it) {
    int rc = getEID(it, eid);
    if (rc == 0) rc = fields::getIfPresent(it, status.state, STATE);
    if (rc == 0) rc = fields::getIfPresent(it, status.transition, TRANSITION);
    return rc;
}

int QXLEnvConfigEvent::write(QXLMessageIterator& it) const {
    int rc = putEID(it, eid);
    if (rc == 0) rc = it.putValue(message, MESSAGE);
    return rc;
}

int QXLEnvConfigEvent::read(const QXLMessageIterator& it) {
    int rc = getEID(it, eid);
    if (rc == 0) rc = fields::getIfPresent(it, message, MESSAGE);
    return rc;
}

int QXLResourceAlertData::write(QXLMessageIterator& it) const {
    int rc = putEID(it, eid);
    if (rc == 0) rc = it.putValue(resource, RESOURCE);
    if (rc == 0) rc = it.putValue(value, VALUE);
    if (rc == 0) rc = it.putValue(limit, LIMIT);
    return rc;
}

// A missing value or limit keeps the 0 set in the class.
int QXLResourceAlertData::read(const QXLMessageIterator& it) {
    int rc = getEID(it, eid);
    if (rc == 0) rc = fields::getIfPresent(it, resource, RESOURCE);
    if (rc == 0) rc = fields::getIfPresent(it, value, VALUE);
    if (rc == 0) rc = fields::getIfPresent(it, limit, LIMIT);
    return rc;
}

int QXLServerGroupAlertData::write(QXLMessageIterator& it) const {
    int rc = putEID(it, eid);
    if (rc == 0) rc = it.putValue(message, MESSAGE);
    return rc;
}

int QXLServerGroupAlertData::read(const QXLMessageIterator& it) {
    int rc = getEID(it, eid);
    if (rc == 0) rc = fields::getIfPresent(it, message, MESSAGE);
    return rc;
}

boost::shared_ptr<QXLEnvEventData> makeEventData(const std::string& elementType) {
    const std::string prefix = std::string(agentNamespaceName()) + ":";
    // Comparing from position 0 is valid for text shorter than the prefix, even empty text; it
    // simply does not match and gives an empty pointer.
    if (elementType.compare(0, prefix.size(), prefix) != 0) return boost::shared_ptr<QXLEnvEventData>();
    // With the prefix "qxa:", "qxa:env_status" leaves "env_status", while a bare "qxa:" leaves an
    // empty name that matches no class.
    const std::string type = elementType.substr(prefix.size());
    // These names must equal what typeName() of each class returns. A new class needs a line here
    // as well, or its data would be written but not recognised when read back.
    if (type == "env_status") return boost::shared_ptr<QXLEnvEventData>(new QXLEnvStatusEvent);
    if (type == "env_config") return boost::shared_ptr<QXLEnvEventData>(new QXLEnvConfigEvent);
    if (type == "resource_alert") return boost::shared_ptr<QXLEnvEventData>(new QXLResourceAlertData);
    if (type == "server_group_alert") return boost::shared_ptr<QXLEnvEventData>(new QXLServerGroupAlertData);
    return boost::shared_ptr<QXLEnvEventData>();
}

}  // namespace QXL
