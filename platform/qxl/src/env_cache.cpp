/*
 * Stores environment records in one file that is mapped read-only and searched in place.
 * writeEnvCacheFile() lays out a header, fixed-size records sorted by EID and then the
 * configuration frames, and renames the finished file into place. initEnvCache() maps such a file,
 * has validate() check it and makes it the current cache; envCache() hands out counted references
 * to it. A list holds such a reference and decodes records on demand, so a mapping outlives its
 * replacement for as long as somebody uses it. A mutex guards only the pointer to the current
 * cache.
 */
#include "qxl/env_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "protocol/binary.h"
#include "qxl/handle.h"
#include "sdk/auto_destroy.h"

namespace QXL {

namespace {

const char MAGIC[4] = {'Q', 'X', 'E', 'C'};
// validate() accepts exactly this number. A change of layout that leaves RECORD_SIZE as it is must
// change it, or existing files would be misread.
const uint32_t VERSION = 3;
const size_t HEADER_SIZE = 16;  // magic, version, record size, count
const size_t TYPE_SIZE = 32;
const size_t NAME_SIZE = 64;
// Offsets within a record. The fields follow one another without gaps: the type starts at 44, the
// name at 44 + 32 = 76, the configuration's offset at 140 and its length at 144, which makes a
// record 148 bytes.
const size_t EID_OFFSET = 0;
const size_t PARENT_OFFSET = 16;
const size_t STATUS_OFFSET = 32;
const size_t TRANSITION_OFFSET = 36;
const size_t ALERT_OFFSET = 40;
const size_t TYPE_OFFSET = 44;
const size_t NAME_OFFSET = TYPE_OFFSET + TYPE_SIZE;
const size_t CONFIG_OFFSET = NAME_OFFSET + NAME_SIZE;  // u32 from the file's start
const size_t CONFIG_LENGTH = CONFIG_OFFSET + 4;        // u32; 0: no configuration
const size_t RECORD_SIZE = CONFIG_LENGTH + 4;
const char CONFIG_ROOT[] = "config";

// Copying the bytes works at any alignment. Numbers are stored in the byte order of the machine
// that writes the file.
uint32_t read_u32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int32_t read_i32(const unsigned char* p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void put_u32(unsigned char* p, uint32_t v) { memcpy(p, &v, sizeof v); }
void put_i32(unsigned char* p, int32_t v) { memcpy(p, &v, sizeof v); }

// The search for the NUL stops at the field's size, so it cannot run into the next field.
std::string fixed_text(const unsigned char* field, size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

// Leaves the configuration out, so this needs no parsing.
QXLEnvCoreBasic decode(const unsigned char* record) {
    QXLEnvCoreBasic env;
    env.eid = QXLGUID(record + EID_OFFSET);
    env.parent = QXLGUID(record + PARENT_OFFSET);
    env.status = read_i32(record + STATUS_OFFSET);
    env.transition = read_i32(record + TRANSITION_OFFSET);
    env.alertType = read_i32(record + ALERT_OFFSET);
    env.type = fixed_text(record + TYPE_OFFSET, TYPE_SIZE);
    env.name = fixed_text(record + NAME_OFFSET, NAME_SIZE);
    return env;
}

// The configuration frame of a validated record, parsed; an empty
// configuration when it has none or its frame does not parse.
QXLEnvConfig decode_config(const unsigned char* base, const unsigned char* record) {
    // validate() has already checked that this offset and length lie within the mapping.
    uint32_t length = read_u32(record + CONFIG_LENGTH);
    if (length == 0) return QXLEnvConfig();
    auto_destroy<QXLMessage> message(new QXLBinary());
    if (message->parse(reinterpret_cast<const char*>(base + read_u32(record + CONFIG_OFFSET)),
                       static_cast<int>(length), 0) != 0)
        return QXLEnvConfig();
    std::unique_ptr<const QXLMessageIterator> at(static_cast<const QXLMessage&>(*message).newIterator());
    if (!at || at->getName() != CONFIG_ROOT) return QXLEnvConfig();
    return QXLEnvConfig(at.get());
}

// Checks the whole mapped file: header, records that fit, NUL-terminated
// texts, strictly increasing EIDs (the lookup relies on the order) and
// configuration frames laid end to end after the records, in record order,
// up to the file's end, each a whole frame by its own header. Answers the
// record count, or -1. The frames' contents are checked when they are read.
long validate(const unsigned char* base, size_t length) {
    if (length < HEADER_SIZE) return -1;
    if (memcmp(base, MAGIC, sizeof MAGIC) != 0) return -1;
    if (read_u32(base + 4) != VERSION) return -1;
    if (read_u32(base + 8) != RECORD_SIZE) return -1;
    uint64_t count = read_u32(base + 12);
    // Computed in 64 bits, so that no 32-bit count can make it wrap. Two records give 16 + 2 * 148
    // = 312, where the first frame must start.
    uint64_t next = HEADER_SIZE + count * RECORD_SIZE;
    if (static_cast<uint64_t>(length) < next) return -1;
    const unsigned char* previous = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* record = base + HEADER_SIZE + i * RECORD_SIZE;
        if (record[TYPE_OFFSET + TYPE_SIZE - 1] != 0 || record[NAME_OFFSET + NAME_SIZE - 1] != 0) return -1;
        if (previous && memcmp(previous + EID_OFFSET, record + EID_OFFSET, QXLGUID::SIZE) >= 0) return -1;
        previous = record;
        uint64_t frame = read_u32(record + CONFIG_LENGTH);
        if (frame == 0) continue;
        // `next` never exceeds `length`, so the subtraction cannot wrap. In a file of 400 bytes
        // with two records, the first frame starts at 312 and may have at most 88 bytes.
        if (read_u32(record + CONFIG_OFFSET) != next || frame > length - next) return -1;
        if (QXLBinary::frameLength(reinterpret_cast<const char*>(base + next), frame) != static_cast<long>(frame))
            return -1;
        next += frame;
    }
    // Bytes left over after the last frame make the file invalid too.
    if (next != length) return -1;
    return static_cast<long>(count);
}

// The configuration as one frame whose root is CONFIG_ROOT; empty without
// a configuration. -1 when it cannot be written.
int encode_config(const QXLEnvConfig& config, std::string& frame) {
    frame.clear();
    const QXLMessageIterator* from = config.getIterator();
    if (!from) return 0;
    auto_destroy<QXLMessage> message(new QXLBinary());
    if (message->create(CONFIG_ROOT) != 0) return -1;
    std::unique_ptr<QXLMessageIterator> to(message->newIterator());
    if (!to) return -1;
    if (from->firstChild() == 0) {
        int rc = 0;
        do {
            // Only the children are copied, so the frame's root is CONFIG_ROOT whatever the
            // source's own root is called.
            rc = to->copyToChild(from);
        } while (rc == 0 && from->nextSibling() == 0);
        // The iterator belongs to the configuration, so it is moved back to where it stood, also
        // after a failed copy.
        from->seekParent();
        if (rc != 0) return -1;
    }
    to.reset();
    char* out = nullptr;
    int size = 0;
    if (message->serialize(&out, &size, nullptr, 0) != 0 || !out || size <= 0) {
        free(out);
        return -1;
    }
    frame.assign(out, static_cast<size_t>(size));
    free(out);
    return 0;
}

// A local static is built on first use, so it is ready even for callers that run during static
// initialization.
std::mutex& cache_mutex() {
    static std::mutex mutex;
    return mutex;
}

boost::intrusive_ptr<QXLEnvCache>& current_cache() {
    static boost::intrusive_ptr<QXLEnvCache> cache;
    return cache;
}

// A write may take only part of the data or be interrupted by a signal; the loop goes on with the
// rest until all of it is written.
int write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// Takes over the mapping, which the destructor releases.
QXLEnvCache::QXLEnvCache(const std::string& path, void* base, size_t length, size_t count, dev_t device, ino_t inode)
    : m_path(path), m_base(base), m_length(length), m_count(count), m_device(device), m_inode(inode) {}

QXLEnvCache::~QXLEnvCache() { munmap(m_base, m_length); }

// Tells whether the path still names the mapped file. After writeEnvCacheFile() has renamed a new
// file over it the inode differs and this is false, yet the old mapping stays readable.
bool QXLEnvCache::isAccessible() const {
    struct stat st;
    if (stat(m_path.c_str(), &st) != 0) return false;
    return st.st_dev == m_device && st.st_ino == m_inode && static_cast<size_t>(st.st_size) == m_length;
}

boost::intrusive_ptr<QXLEnvCache::EnvValuesList> QXLEnvCache::getEnvList() {
    return boost::intrusive_ptr<EnvValuesList>(new EnvValuesList(boost::intrusive_ptr<QXLEnvCache>(this)));
}

QXLEnvCache::EnvValuesList::EnvValuesList(const boost::intrusive_ptr<QXLEnvCache>& cache)
    : m_cache(cache),
      m_base(static_cast<const unsigned char*>(cache->m_base)),
      m_records(m_base + HEADER_SIZE),
      m_count(cache->m_count) {}

// Iterators carry plain pointers into the mapping and no reference to the cache, so they must not
// be used after the last reference to it is gone.
QXLEnvCache::EnvValuesList::const_iterator QXLEnvCache::EnvValuesList::begin() const {
    return const_iterator(m_base, m_records);
}

QXLEnvCache::EnvValuesList::const_iterator QXLEnvCache::EnvValuesList::end() const {
    return const_iterator(m_base, m_records + m_count * RECORD_SIZE);
}

// Binary search over the half-open range from low to high, by the same byte order that validate()
// enforces. With three records and the last one wanted, mid is 1 and too small, low becomes 2, and
// mid 2 is the match. An unknown EID gives end().
QXLEnvCache::EnvValuesList::const_iterator QXLEnvCache::EnvValuesList::find(const QXLEID& eid) const {
    size_t low = 0, high = m_count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        const unsigned char* record = m_records + mid * RECORD_SIZE;
        int c = memcmp(record + EID_OFFSET, eid.bytes(), QXLGUID::SIZE);
        if (c == 0) return const_iterator(m_base, record);
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return end();
}

// Answers an empty pointer for an unknown EID.
QXLEnvCache::EnvValuesList::value_type QXLEnvCache::EnvValuesList::getEnv(const QXLEID& eid) const {
    const_iterator it = find(eid);
    return it == end() ? value_type() : *it;
}

QXLEnvCache::EnvValuesList::const_iterator& QXLEnvCache::EnvValuesList::const_iterator::operator++() {
    m_record += RECORD_SIZE;
    // The decoded value belongs to the record being left.
    m_value.reset();
    return *this;
}

QXLEnvCache::EnvValuesList::const_iterator QXLEnvCache::EnvValuesList::const_iterator::operator++(int) {
    const_iterator old(*this);
    ++*this;
    return old;
}

// The record is decoded at the first access and kept, so further accesses give the same object.
// This writes m_value although the method is const, so two threads must not share one iterator
// without a lock.
QXLEnvCache::EnvValuesList::value_type QXLEnvCache::EnvValuesList::const_iterator::operator*() const {
    if (!m_value) {
        const QXLEnvCoreBasic core = decode(m_record);
        boost::shared_ptr<QXLEnv> env(new QXLEnv(core.eid, decode_config(m_base, m_record), core.getStatus()));
        env->setParentEID(core.parent);
        env->setType(core.type);
        env->setName(core.name);
        env->setAlertType(core.alertType);
        m_value = env;
    }
    return m_value;
}

// The pointer is good only until the iterator moves on or ends, unless a shared pointer from
// operator* is held as well.
const QXLEnv* QXLEnvCache::EnvValuesList::const_iterator::operator->() const { return (**this).get(); }

QXLEnvCoreBasic QXLEnvCache::EnvValuesList::const_iterator::core() const { return decode(m_record); }

// The current cache is replaced as the last step, so after any failure the previous one stays in
// use. EBADMSG marks a file with wrong contents; other errors come from the system calls.
int initEnvCache(const std::string& path, bool /*flag*/) {
    QXLHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid()) return -1;
    struct stat st;
    if (fstat(file.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < HEADER_SIZE) {
        errno = EBADMSG;
        return -1;
    }
    size_t length = static_cast<size_t>(st.st_size);
    // The mapping remains after the descriptor is closed on return.
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, file.get(), 0);
    if (base == MAP_FAILED) return -1;
    long count = validate(static_cast<const unsigned char*>(base), length);
    if (count < 0) {
        munmap(base, length);
        errno = EBADMSG;
        return -1;
    }
    boost::intrusive_ptr<QXLEnvCache> cache(
        new QXLEnvCache(path, base, length, static_cast<size_t>(count), st.st_dev, st.st_ino));
    std::lock_guard<std::mutex> lock(cache_mutex());
    current_cache() = cache;
    return 0;
}

// The reference is swapped out under the lock and dropped after it, so a possible unmapping does
// not hold up other threads.
void finiEnvCache() {
    boost::intrusive_ptr<QXLEnvCache> old;
    {
        std::lock_guard<std::mutex> lock(cache_mutex());
        old.swap(current_cache());
    }
}

// The reference is copied under the lock, so a cache replaced at the same moment cannot vanish
// before the caller holds it. Null when no cache is set.
boost::intrusive_ptr<QXLEnvCache> envCache() {
    std::lock_guard<std::mutex> lock(cache_mutex());
    return current_cache();
}

int writeEnvCacheFile(const std::string& path, const std::vector<QXLEnv>& records) {
    std::vector<const QXLEnv*> sorted;
    sorted.reserve(records.size());
    for (const QXLEnv& env : records) {
        // Each text needs room for its NUL: a name of 63 bytes fits and one of 64 is refused. A
        // NUL inside would cut the text short when it is read back.
        if (env.getName().size() >= NAME_SIZE || env.getName().find('\0') != std::string::npos ||
            env.getType().size() >= TYPE_SIZE || env.getType().find('\0') != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        sorted.push_back(&env);
    }
    if (sorted.size() > (UINT32_MAX - HEADER_SIZE) / RECORD_SIZE) {
        errno = EINVAL;
        return -1;
    }
    // This order has to agree with the byte order used by validate() and find(); otherwise the
    // file would be refused when loaded.
    std::sort(sorted.begin(), sorted.end(),
              [](const QXLEnv* a, const QXLEnv* b) { return a->getEID() < b->getEID(); });
    // Equal EIDs are neighbours after sorting. They are refused because validate() wants strictly
    // increasing ones.
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1]->getEID() == sorted[i]->getEID()) {
            errno = EINVAL;
            return -1;
        }
    }

    // The zero fill supplies the NULs after the type and name, which are copied without one.
    std::vector<unsigned char> data(HEADER_SIZE + sorted.size() * RECORD_SIZE, 0);
    memcpy(data.data(), MAGIC, sizeof MAGIC);
    put_u32(data.data() + 4, VERSION);
    put_u32(data.data() + 8, RECORD_SIZE);
    put_u32(data.data() + 12, static_cast<uint32_t>(sorted.size()));
    std::string frame;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const QXLEnv& env = *sorted[i];
        if (encode_config(env.getConfig(), frame) != 0) {
            errno = EINVAL;
            return -1;
        }
        // Offsets are 32-bit: a cache beyond them is refused, not cut.
        if (frame.size() > UINT32_MAX - data.size()) {
            errno = EINVAL;
            return -1;
        }
        // A frame starts where the data ends so far. With two records the first frame starts at
        // 312; if it has 50 bytes, the next starts at 362.
        const size_t offset = data.size();
        data.insert(data.end(), frame.begin(), frame.end());
        // Computed after the insertion, which may move the vector's storage.
        unsigned char* record = data.data() + HEADER_SIZE + i * RECORD_SIZE;
        memcpy(record + EID_OFFSET, env.getEID().bytes(), QXLGUID::SIZE);
        memcpy(record + PARENT_OFFSET, env.getParentEID().bytes(), QXLGUID::SIZE);
        put_i32(record + STATUS_OFFSET, env.getStatus().state);
        put_i32(record + TRANSITION_OFFSET, env.getStatus().transition);
        put_i32(record + ALERT_OFFSET, env.getAlertType());
        memcpy(record + TYPE_OFFSET, env.getType().data(), env.getType().size());
        memcpy(record + NAME_OFFSET, env.getName().data(), env.getName().size());
        put_u32(record + CONFIG_OFFSET, frame.empty() ? 0 : static_cast<uint32_t>(offset));
        put_u32(record + CONFIG_LENGTH, static_cast<uint32_t>(frame.size()));
    }

    // A reader must never map a half-written file: write a temporary file
    // beside the target and rename it over.
    std::string tmpl = path + ".XXXXXX";
    // mkostemp() writes the chosen name into its argument, so it needs a writable buffer ending in
    // NUL.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    QXLHandle file(mkostemp(name.data(), O_CLOEXEC));
    if (!file.isValid()) return -1;
    // mkostemp() creates the file for its owner alone; the mode is widened so that other users can
    // read the cache.
    bool ok = fchmod(file.get(), 0644) == 0 && write_all(file.get(), data.data(), data.size()) == 0;
    // An error reported only on closing must still prevent the rename.
    if (ok) ok = file.close() == 0;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        // unlink() may change errno, and the caller should see the first failure.
        int saved = errno;
        unlink(name.data());
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace QXL
