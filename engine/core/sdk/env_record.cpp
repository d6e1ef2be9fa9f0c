/*
 * Converts an environment record to and from message elements. Writer and Reader use the same
 * element names and must change together; both work relative to the iterator's current element and
 * step back to it after visiting a nested one. Reader collects everything in a fresh record, whose
 * defaults stand in for absent optional fields.
 */
#include "sdk/env_record.h"

#include <memory>

#include "sdk/record_fields.h"

namespace QXL {

const char* const QXLEnv::type = "hn";

QXLEnvInfo::QXLEnvInfo(const QXLEnv& env) : QXLInfo(env.getName(), env.getEID().toString()) {
    addParameter("type", QXLInfo(env.getType()));
}

namespace {

const char kConfig[] = "config";

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }

int writeStatus(QXLMessageIterator& it, const QXLEnvStatus& status) {
    if (it.newChild(std::string("status")) != 0) return -1;
    // The operator | does not short-circuit, so both values are attempted and the iterator returns
    // to the parent whatever the result; a nonzero code from either becomes -1.
    int rc = it.putValue(status.state, std::string("state")) | it.putValue(status.transition, std::string("transition"));
    it.seekParent();
    return rc == 0 ? 0 : -1;
}

int readStatus(const QXLMessageIterator& it, QXLEnvStatus& status) {
    // An absent element is no error: the status keeps its default pair (1, 0).
    if (it.seek(std::string("status")) != 0) return 0;
    int rc = fields::getIfPresent(it, status.state, std::string("state"));
    if (rc == 0) rc = fields::getIfPresent(it, status.transition, std::string("transition"));
    // Runs after a failed read too, since seek moved the shared iterator into the element.
    it.seekParent();
    return rc;
}

}  // namespace

int QXLEnv::Writer::operator()(QXLMessageIterator& it, const QXLEnv& env) const {
    if (QXLWriterID(QXLGUID::Writer(), std::string("eid"))(it, env.m_eid) != 0) return -1;
    if (!env.m_parent.isEmpty() && QXLWriterID(QXLGUID::Writer(), std::string("parent_eid"))(it, env.m_parent) != 0)
        return -1;
    if (it.putValue(env.m_name, std::string("name")) != 0 || it.putValue(env.m_type, std::string("type")) != 0 ||
        writeStatus(it, env.m_status) != 0 || it.putValue(env.m_alertType, std::string("alert_type")) != 0)
        return -1;
    const QXLMessageIterator* config = env.m_config.getIterator();
    // Ends the record early when there is no configuration, so a field added below this line would
    // be skipped for such environments.
    if (!config) return 0;
    if (it.newChild(std::string(kConfig)) != 0) return -1;
    QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)> copy(copyChild, QXL_READER_OPTIONAL);
    // Copies the children, not the source element itself, so they land directly under the new
    // "config".
    int rc = copy(*config, it);
    it.seekParent();
    return rc;
}

int QXLEnv::Reader::operator()(const QXLMessageIterator& it, QXLEnv& env) const {
    QXLEnv read;
    if (QXLReaderID(QXLGUID::Reader(), std::string("eid"), QXL_READER_REQUIRED)(it, read.m_eid) != 0) return -1;
    if (QXLReaderID(QXLGUID::Reader(), std::string("parent_eid"), QXL_READER_OPTIONAL)(it, read.m_parent) != 0)
        return -1;
    if (fields::getIfPresent(it, read.m_name, std::string("name")) != 0 ||
        fields::getIfPresent(it, read.m_type, std::string("type")) != 0 || readStatus(it, read.m_status) != 0 ||
        fields::getIfPresent(it, read.m_alertType, std::string("alert_type")) != 0)
        return -1;
    if (it.seek(std::string(kConfig)) == 0) {
        // Built while the iterator stands on "config"; stepping back first would hand over the
        // whole record's element.
        read.m_config = QXLEnvConfig(&it);
        it.seekParent();
    }
    env = read;
    return 0;
}

}  // namespace QXL
