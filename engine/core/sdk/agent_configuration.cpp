/*
 * Reads identifiers out of the shared configuration message and copies its sections between
 * messages. Each getter walks down from a new iterator, so calls do not disturb one another's
 * position. Writer and Reader are counterparts: both copy children one by one, the first out of
 * the wrapped message's "data" element, the second into the "data" of a new message that the
 * configuration then owns.
 */
#include "sdk/agent_configuration.h"

#include <memory>

#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace QXL {

namespace {

constexpr int DATA = elementId("data");
constexpr int AUTHM = elementId("authm");
constexpr int SETTINGS = elementId("settings");
// The element-id map has no id for it: read by name.
const char* const BUILTIN_REALM = "builtin_realm";

const char* const NODE = "node";
constexpr int EID = elementId("eid");
const char* const MASTER = "master";

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }

}  // namespace

const char* const QXLConfiguration::subscriptionName = "qxaconfig";
const int QXLConfiguration::eventTag = elementId("config");

QXLConfiguration::QXLConfiguration(QXLMessage* message) : m_message(message, ifDestroy<QXLMessage>) {}

int QXLConfiguration::getBuiltinRealmID(QXLGUID& id) const {
    if (!m_message) return -1;
    std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage&>(*m_message).newIterator());
    if (!it) return -1;
    // Each seek starts from the element the previous one reached, so the order spells the path and
    // the first missing step ends the search.
    if (it->seek(DATA) != 0 || it->seek(AUTHM) != 0 || it->seek(SETTINGS) != 0) return -1;
    return QXLReaderID(QXLGUID::Reader(), std::string(BUILTIN_REALM), QXL_READER_REQUIRED)(*it, id);
}

namespace {

// A template because the two callers identify their element differently: "eid" by numeric element
// id, "master" by name.
template <class ID>
int readNodeEID(const boost::shared_ptr<QXLMessage>& message, const ID& id, QXLEID& eid) {
    if (!message) return -1;
    std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage&>(*message).newIterator());
    if (!it || it->seek(DATA) != 0 || it->seek(std::string(NODE)) != 0) return -1;
    QXLEID read;
    // The value goes into a local first, so a failed read or an empty EID leaves the caller's EID
    // as it was.
    if (QXLReaderID(QXLGUID::Reader(), id, QXL_READER_REQUIRED)(*it, read) != 0 || read.isEmpty()) return -1;
    eid = read;
    return 0;
}

}  // namespace

int QXLConfiguration::getEID(QXLEID& eid) const { return readNodeEID(m_message, EID, eid); }

int QXLConfiguration::getMaster(QXLEID& eid) const { return readNodeEID(m_message, std::string(MASTER), eid); }

bool QXLConfiguration::isMaster() const {
    QXLEID self, master;
    // Both reads must succeed before the comparison; without a node element the answer is false
    // instead of a comparison of two unset EIDs.
    return getEID(self) == 0 && getMaster(master) == 0 && self == master;
}

int QXLConfiguration::Writer::operator()(QXLMessageIterator& it, const QXLConfiguration& conf) const {
    // An empty configuration, or one without "data", writes nothing and still counts as success.
    if (!conf.m_message) return 0;
    std::unique_ptr<const QXLMessageIterator> from(static_cast<const QXLMessage&>(*conf.m_message).newIterator());
    if (!from) return -1;
    if (from->seek(DATA) != 0) return 0;
    return QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)>(copyChild,
                                                                                     QXL_READER_OPTIONAL)(*from, it);
}

int QXLConfiguration::Reader::operator()(const QXLMessageIterator& it, QXLConfiguration& conf) const {
    if (!it.getMessage()) return -1;
    // The holder destroys the half-built message on every early return; the iterator is declared
    // after it and so goes first.
    auto_destroy<QXLMessage> message(it.getMessage()->newInstance());
    if (!message.get() || message->create("packet") != 0) return -1;
    std::unique_ptr<QXLMessageIterator> to(message->newIterator());
    if (!to || to->newChild(DATA) != 0) return -1;
    int rc = QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)>(copyChild,
                                                                                       QXL_READER_OPTIONAL)(it, *to);
    if (rc != 0) return rc;
    // The iterator is dropped while the message still belongs to this function. The configuration
    // is assigned last, so a failed copy leaves the old one in place.
    to.reset();
    conf = QXLConfiguration(message.release());
    return 0;
}

}  // namespace QXL
