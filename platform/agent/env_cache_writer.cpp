#include "env_cache_writer.h"

#include <errno.h>

#include <cstring>
#include <vector>

#include "qxl/env_cache.h"

namespace qxagent {

namespace {

const size_t NAME_BYTES = 63;

// At most NAME_BYTES bytes, never ending inside a UTF-8 sequence.
std::string cacheName(const std::string& name) {
    if (name.size() <= NAME_BYTES) return name;
    size_t end = NAME_BYTES;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

int envCacheType(const std::string& type) {
    if (type == "hn") return 0;
    if (type == "vm") return 2;
    return 1;
}

int writeEnvCache(const AgentStore& store, const std::string& path, std::string* error) {
    std::vector<QXL::QXLEnvCoreBasic> records;
    for (const NodeRecord& node : store.nodes()) {
        QXL::QXLEnvCoreBasic record;
        if (record.eid.fromString(node.eid) != 0 ||
            (!node.parent.empty() && record.parent.fromString(node.parent) != 0)) {
            *error = "cannot write " + path + ": environment \"" + node.eid + "\" has no valid EID or parent";
            return -1;
        }
        record.status = node.status;
        record.transition = node.transition;
        record.type = envCacheType(node.type);
        record.name = cacheName(node.name);
        // A NUL would end the name early in the record.
        record.name = record.name.substr(0, record.name.find('\0'));
        records.push_back(record);
    }
    if (QXL::writeEnvCacheFile(path, records) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace qxagent
