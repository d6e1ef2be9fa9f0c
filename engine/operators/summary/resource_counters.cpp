/*
 * Sums the memory and disk limits of containers. Each counter skips nodes and containers whose
 * data cannot be read, finds the limit that applies, and adds it with saturatingAdd, so that
 * unlimited absorbs the sum. The disk counter also remembers each node's mount points, which
 * spares the agent a question per container.
 */
#include "resource_counters.h"

#include <limits>

#include "qxl/env_manager.h"

namespace {

const int64_t kUnlimited = QXL::QXLQoS::unlimited;
const int64_t kPageSize = 4096;

// Unlimited when either value is: without a limit is above every limit.
int64_t smaller(int64_t a, int64_t b) {
    if (a == kUnlimited) return b;
    if (b == kUnlimited) return a;
    return a < b ? a : b;
}

// The memory the "ubc" limits promise: the hard limits of the kernel and
// socket buffers plus the guaranteed pages. false when a limit is missing.
bool ubcMemory(QXCPSummaryItem& item, int64_t& sum) {
    static const char* const kBuffers[] = {"kmemsize", "tcprcvbuf", "tcpsndbuf", "dgramrcvbuf", "othersockbuf"};
    sum = 0;
    QXL::QXLQoS limit;
    for (const char* name : kBuffers) {
        if (!item.limit(name, limit)) return false;
        // One unlimited buffer settles the result, so the limits after it are not read, and a
        // missing one among them no longer matters.
        if (limit.hard == kUnlimited) {
            sum = kUnlimited;
            return true;
        }
        if (limit.hard < 0) continue;
        saturatingAdd(sum, limit.hard);
        if (sum == kUnlimited) return true;
    }
    if (!item.limit("oomguarpages", limit)) return false;
    if (limit.soft == kUnlimited) {
        sum = kUnlimited;
        return true;
    }
    int64_t bytes = 0;
    // The guarantee is counted in pages: a soft limit of 262144 gives 1073741824 bytes. A product
    // too large for 64 bits counts as unlimited, while zero or a negative limit adds nothing.
    if (limit.soft > 0 && __builtin_mul_overflow(limit.soft, kPageSize, &bytes)) bytes = kUnlimited;
    saturatingAdd(sum, bytes);
    return true;
}

// The memory a container is promised; false when it has none to add.
bool memoryCommitment(QXCPSummaryItem& item, int64_t& value) {
    const std::string& platform = item.platform();
    QXL::QXLQoS limit;
    if (platform == "windows") {
        if (!item.limit("vprvmem", limit)) return false;
        // A hard limit of 0 means no limit on this platform, so it must not be added as zero
        // bytes.
        value = limit.hard == 0 ? kUnlimited : limit.hard;
        return true;
    }
    if (platform != "linux") return false;
    QXL::QXLOptionalProperty<std::string> mode;
    if (QXA::QXAEnvConfig(item.env().getConfig()).getSLMMode(mode) != 0) return false;
    // An unspecified mode is treated as "ubc".
    if (!mode.isSpecified() || mode.get() == "ubc") return ubcMemory(item, value);
    if (mode.get() == "slm") {
        if (!item.limit("slmmemorylimit", limit)) return false;
        value = limit.hard;
        return true;
    }
    // Both limits apply in this mode, so both must be readable and the tighter one counts: 512 MB
    // against an unlimited "ubc" sum gives 512 MB.
    if (mode.get() == "all") {
        int64_t ubc = 0;
        if (!item.limit("slmmemorylimit", limit) || !ubcMemory(item, ubc)) return false;
        value = smaller(limit.hard, ubc);
        return true;
    }
    return false;
}

}  // namespace

void saturatingAdd(int64_t& t, int64_t v) {
    if (v == kUnlimited || t == kUnlimited) {
        t = kUnlimited;
        return;
    }
    if (v < 0) return;
    int64_t sum = 0;
    // The sum goes to a separate variable, so t changes only once the overflow check has decided
    // its value.
    t = __builtin_add_overflow(t, v, &sum) ? kUnlimited : sum;
}

std::string mountPointOf(const std::string& path, const std::vector<std::string>& mounts) {
    const char separator = !path.empty() && path[0] == '/' ? '/' : '\\';
    const std::string* best = nullptr;
    for (const std::string& mount : mounts) {
        if (mount.empty() || path.size() < mount.size() || path.compare(0, mount.size(), mount) != 0) continue;
        // The boundary check stops partial names from matching: for /vz/private/101, the mount
        // points / and /vz hold the path but /v does not, and /vz wins as the longest.
        const bool bounded = mount.back() == separator || (path.size() > mount.size() && path[mount.size()] == separator);
        if (bounded && (!best || mount.size() > best->size())) best = &mount;
    }
    return best ? *best : std::string();
}

void QXCPRAMCounter::count(QXCPSummaryItem& item) {
    if (item.isNode() || !item.isContainer()) return;
    int64_t value = 0;
    // Leaving before touch() means a container without a commitment does not affect the counts.
    if (!memoryCommitment(item, value)) return;
    saturatingAdd(touch("mem_swap_commitment"), value);
}

bool QXCPDiskCounter::mounts(const QXL::QXLEID& node, const std::vector<std::string>*& list) {
    auto known = m_mounts.find(node);
    if (known == m_mounts.end()) {
        boost::shared_ptr<const QXL::QXLEnv> record = m_envs.find(node);
        if (!record || record->getStatus().state != kQXCPStatusRunning) return false;
        std::vector<std::string> read;
        // A failure is not remembered, so the next container on that node asks again. An empty
        // list read successfully is remembered.
        if (m_sources.nodeMounts(node, read) != 0) return false;
        known = m_mounts.emplace(node, std::move(read)).first;
    }
    // The pointer stays valid when further nodes are added, since a std::map does not move its
    // elements.
    list = &known->second;
    return true;
}

void QXCPDiskCounter::count(QXCPSummaryItem& item) {
    if (item.isNode() || !item.isContainer()) return;
    std::string path;
    if (QXA::QXAEnvConfig(item.env().getConfig()).getVEPrivate(path) != 0) return;
    const std::vector<std::string>* list = nullptr;
    if (!mounts(item.env().getParentEID(), list)) return;
    const std::string mount = mountPointOf(path, *list);
    if (mount.empty()) return;
    // The entry is touched before the limit is read, so a container without a "diskspace" limit
    // still touches its mount point's entry.
    int64_t& total = touch(mount);
    if (total == kUnlimited) return;
    QXL::QXLQoS limit;
    if (item.limit("diskspace", limit)) saturatingAdd(total, limit.hard);
}
