/*
 * Builds watcher events and writes them into messages. An event made from an environment carries
 * its IDs and type and is scoped to its EID; one made from a line alone has the general scope.
 * Writer puts the index first and then the other fields as a block encoded once per event, so
 * writing the event again reuses that block.
 */
#include "watcher_event.h"

#include <memory>

#include <boost/make_shared.hpp>

#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"

namespace {
constexpr int kIndex = QXL::elementId("index");
constexpr int kEid = QXL::elementId("eid");
constexpr int kParentEid = QXL::elementId("parent_eid");
constexpr int kEnvType = QXL::elementId("env_type");
constexpr int kData = QXL::elementId("data");
}  // namespace

QXCPWatcherEvent::QXCPWatcherEvent(const QXL::QXLEnv& env, const std::string& line)
    : id(0), eid(env.getEID()), parentEid(env.getParentEID()), type(env.getType()), envFlag(1), data(line) {}

QXCPWatcherEvent::QXCPWatcherEvent(const std::string& line) : id(0), type(""), envFlag(0), data(line) {}

QXL::QXLScopeSP QXCPWatcherEvent::scope() const {
    if (envFlag) return boost::make_shared<QXL::QXLIDScope>(eid, static_cast<int>(ENV_SCOPE_KIND));
    return boost::make_shared<QXL::QXLIDScope>();
}

int QXCPWatcherEvent::accessKind() const { return envFlag ? ENV_ACCESS : GENERIC_ACCESS; }

int QXCPWatcherEvent::Writer::operator()(QXL::QXLMessageIterator& it, const QXCPWatcherEvent& event) const {
    // The index stays outside the encoded block, so the block does not depend on the id.
    int rc = it.putValue(event.id, kIndex);
    if (rc != 0) return rc;
    const QXL::QXLEncodedElements& fields = event.encodedFields();
    // When there is no valid block or it cannot be appended, the fields are written one by one
    // instead.
    if (fields.valid() && it.appendEncoded(fields) == 0) return 0;
    return FieldsWriter()(it, event);
}

int QXCPWatcherEvent::FieldsWriter::operator()(QXL::QXLMessageIterator& it, const QXCPWatcherEvent& event) const {
    int rc = it.putObj(event.eid, kEid);
    if (rc == 0) rc = it.putObj(event.parentEid, kParentEid);
    if (rc == 0) rc = it.putValue(std::string(event.type.c_str()), kEnvType);
    if (rc == 0) rc = it.putValue(event.data, kData);
    return rc;
}

const QXL::QXLEncodedElements& QXCPWatcherEvent::encodedFields() const {
    if (m_encodeTried) return m_encoded;
    // Set before the attempt, so a failed encoding is not tried again. The block is also not
    // renewed, so fields changed after the first write would not show in it.
    m_encodeTried = true;
    QXL::auto_destroy<QXL::QXLMessage> scratch(new QXL::QXLBinary);
    if (scratch->create("event") != 0) return m_encoded;
    std::unique_ptr<QXL::QXLMessageIterator> it(scratch->newIterator());
    if (it && FieldsWriter()(*it, *this) == 0) m_encoded = QXL::QXLEncodedElements::fromChildren(*it);
    return m_encoded;
}
