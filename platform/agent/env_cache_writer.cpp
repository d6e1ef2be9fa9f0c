/*
 * Builds one record for each node of the store and hands the complete list to writeEnvCacheFile.
 * For every node, writeEnvCache parses the identifiers, lets writeConfig fill a new message
 * through an iterator, and joins the result with status, parent, type, alert and name. A failure
 * on the way returns before the file is touched, so one environment that cannot be represented
 * stops the whole write instead of being left out.
 */
#include "env_cache_writer.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <vector>

#include "protocol/binary.h"
#include "qxl/env_cache.h"
#include "qxl/env_manager.h"
#include "sdk/auto_destroy.h"
#include "sdk/env_record.h"

namespace qxagent {

namespace {

const size_t NAME_BYTES = 63;

// At most NAME_BYTES bytes, never ending inside a UTF-8 sequence.
std::string cacheName(const std::string& name) {
    if (name.size() <= NAME_BYTES) return name;
    // name[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to the lead byte. With 62 ASCII bytes and then a
    // two-byte character, end goes from 63 to 62 and the whole character is dropped.
    size_t end = NAME_BYTES;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Empty text becomes an unset property, not one that is set to an empty string.
QXL::QXLOptionalProperty<std::string> optionalText(const std::string& text) {
    return text.empty() ? QXL::QXLOptionalProperty<std::string>() : QXL::QXLOptionalProperty<std::string>(text);
}

// The environment's configuration as the cache keeps it; -1 when a part
// cannot be written.
int writeConfig(const NodeRecord& node, const std::vector<std::string>& addresses, const EnvDetails& d,
                QXL::QXLMessageIterator& at) {
    QXL::QXLOS os;
    os.platform = optionalText(d.platform);
    os.name = optionalText(node.os);
    os.kernel = optionalText(d.kernel);
    os.version = optionalText(d.osVersion);
    // The OS element is written even when all four of its properties are unset, unlike the parts
    // below, which are left out when empty.
    if (QXL::QXLWriterID(QXL::QXLOS::Writer(), std::string(QXL::QXLEnvConfig::osElement))(at, os) != 0) return -1;
    if (!addresses.empty() &&
        QXL::QXLWriterID(QXL::QXLWriterList(QXL::QXLWriterString(), std::string(QXL::QXLEnvConfig::addressElement)),
                         std::string(QXL::QXLEnvConfig::addressListElement))(at, addresses) != 0)
        return -1;
    constexpr int kChildTypes = QXL::elementId("child_types");
    for (const std::string& type : d.childTypes) {
        // Each type gets an element of its own. Going back to the parent makes the next one a
        // sibling and not a child of this one.
        if (at.newChild(kChildTypes) != 0 || at.putValue(type, 0) != 0 || at.seekParent() != 0) return -1;
    }
    // A negative veid means there is none; 0 is written.
    if (d.veid >= 0 && at.putValue(d.veid, std::string(QXA::QXAEnvConfig::veidElement)) != 0) return -1;
    if (!d.memoryMode.empty() && at.putValue(d.memoryMode, std::string(QXA::QXAEnvConfig::memoryModeElement)) != 0)
        return -1;
    if (!d.privateArea.empty() && at.putValue(d.privateArea, std::string(QXA::QXAEnvConfig::privateAreaElement)) != 0)
        return -1;
    // Limits are the last part, so this early return skips nothing else. A new part has to be
    // written above it.
    if (d.limits.empty()) return 0;
    std::vector<QXL::QXLQoS> limits;
    for (const EnvLimit& l : d.limits) {
        QXL::QXLQoS qos;
        qos.name = l.name;
        // The store and the library each have their own marker for "no limit", so it is
        // translated, separately for soft and hard.
        qos.soft = l.soft == kEnvUnlimited ? QXL::QXLQoS::unlimited : l.soft;
        qos.hard = l.hard == kEnvUnlimited ? QXL::QXLQoS::unlimited : l.hard;
        qos.enforced = l.enforced;
        limits.push_back(qos);
    }
    return QXL::QXLWriterID(QXL::QXLWriterList(QXL::QXLQoS::Writer(), std::string(QXL::QXLVEnvConfig::qosElement)),
                            std::string(QXL::QXLVEnvConfig::qosListElement))(at, limits);
}

}  // namespace

int writeEnvCache(const AgentStore& store, const std::string& path, std::string* error) {
    std::vector<QXL::QXLEnv> records;
    for (const NodeRecord& node : store.nodes()) {
        QXL::QXLEID eid, parent;
        // An empty parent is accepted and leaves the default-constructed EID in place, whereas a
        // parent that is given must parse.
        if (eid.fromString(node.eid) != 0 || (!node.parent.empty() && parent.fromString(node.parent) != 0)) {
            *error = "cannot write " + path + ": environment \"" + node.eid + "\" has no valid EID or parent";
            return -1;
        }
        const EnvDetails details = store.envDetails(node.eid);
        QXL::auto_destroy<QXL::QXLMessage> config(new QXL::QXLBinary());
        // A failed create leaves the iterator null, which the next check reports like a failed
        // write. The message is declared first, so the iterator is destroyed before it.
        std::unique_ptr<QXL::QXLMessageIterator> at(config->create("config") == 0 ? config->newIterator() : nullptr);
        if (!at || writeConfig(node, store.envAddresses(node.eid), details, *at) != 0) {
            *error = "cannot write " + path + ": the configuration of \"" + node.eid + "\" cannot be written";
            return -1;
        }
        QXL::QXLEnv env(eid, QXL::QXLEnvConfig(at.get()), QXL::QXLEnvStatus(node.status, node.transition));
        env.setParentEID(parent);
        env.setType(node.type);
        env.setAlertType(details.alert);
        // A NUL would end the name early in the record.
        std::string name = cacheName(node.name);
        // Without a NUL, find returns npos and substr keeps the whole name.
        env.setName(name.substr(0, name.find('\0')));
        records.push_back(env);
    }
    if (QXL::writeEnvCacheFile(path, records) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace qxagent
