// The agent's environment cache: a file that the agent writes and that
// readers map read-only. The file holds a header (magic "QXEC", version,
// record size, record count), fixed-size records sorted by EID (EID, parent
// EID, status pair, alert type, a type text of at most 31 bytes, a name of
// at most 63 bytes, and the offset and length of the configuration), then
// each record's configuration as one frame of the binary protocol, in record
// order. A lookup is a binary search over the fixed records; only the
// environment that is asked for has its configuration parsed.
//
// The agent replaces the file by writing a new one and renaming it over the
// old, so a mapping never sees a file change under it; a reader notices the
// new file through isAccessible() and maps it anew.
#pragma once

#include <sys/types.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/env_record.h"
#include "sdk/guid.h"
#include "sdk/info_records.h"
#include "sdk/ref_counter.h"

namespace QXL {

// The fixed part of one environment's record, read without its
// configuration.
struct QXLEnvCoreBasic {
    QXLEID eid;
    QXLEID parent;
    int status = 0;      // the state
    int transition = 0;  // the transition under way (0: none)
    int alertType = 0;
    std::string type;
    std::string name;

    QXLEnvStatus getStatus() const { return QXLEnvStatus(status, transition); }
};

class QXLEnvCache : public QXLRefCounter {
public:
    class EnvValuesList;

    ~QXLEnvCache() override;

    // True while the file at the cache's path is still the mapped one (same
    // device, inode and size).
    bool isAccessible() const;
    // The list of environments of this mapping; it keeps the mapping alive
    // for as long as it is held.
    boost::intrusive_ptr<EnvValuesList> getEnvList();

    const std::string& path() const { return m_path; }
    size_t size() const { return m_count; }

private:
    friend int initEnvCache(const std::string& path, bool flag);
    QXLEnvCache(const std::string& path, void* base, size_t length, size_t count, dev_t device, ino_t inode);

    std::string m_path;
    void* m_base;
    size_t m_length;
    size_t m_count;
    dev_t m_device;
    ino_t m_inode;
};

// The environments of one mapping, in EID order.
class QXLEnvCache::EnvValuesList : public QXLRefCounter {
public:
    typedef boost::shared_ptr<const QXLEnv> value_type;

    class const_iterator {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef EnvValuesList::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const QXLEnv* pointer;
        typedef value_type reference;

        const_iterator() : m_base(nullptr), m_record(nullptr) {}

        const_iterator& operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator& other) const { return m_record == other.m_record; }
        bool operator!=(const const_iterator& other) const { return m_record != other.m_record; }
        // The current environment's record with its configuration, made on
        // first use. A configuration that does not parse is left empty.
        value_type operator*() const;
        const QXLEnv* operator->() const;
        // The current environment's fixed part only (nothing is parsed).
        QXLEnvCoreBasic core() const;

    private:
        friend class EnvValuesList;
        const_iterator(const unsigned char* base, const unsigned char* record) : m_base(base), m_record(record) {}

        const unsigned char* m_base;
        const unsigned char* m_record;
        mutable value_type m_value;
    };

    explicit EnvValuesList(const boost::intrusive_ptr<QXLEnvCache>& cache);

    const_iterator begin() const;
    const_iterator end() const;
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The environment of that EID, or end().
    const_iterator find(const QXLEID& eid) const;
    // The environment of that EID, or an empty pointer.
    value_type getEnv(const QXLEID& eid) const;

private:
    boost::intrusive_ptr<QXLEnvCache> m_cache;
    const unsigned char* m_base;
    const unsigned char* m_records;
    size_t m_count;
};

// Maps the cache file read-only and makes it the process's cache. 0, or -1
// with errno set (EBADMSG for a file that is short or not a valid cache);
// on failure the process's cache is left as it was. The flag belongs to the
// engine's calling form; the stand-in maps read-only either way.
int initEnvCache(const std::string& path, bool flag);
// Drops the process's cache; lists still held keep their mapping.
void finiEnvCache();
// The process's cache, or an empty pointer.
boost::intrusive_ptr<QXLEnvCache> envCache();

// Writes a cache file of these environments (any order; EIDs unique, names
// at most 63 and types at most 31 bytes, neither with NUL) through a
// temporary file in the same directory renamed over the path. 0, or -1 with
// errno set (EINVAL for bad records or a cache too large for the format); on
// failure the old file is untouched.
int writeEnvCacheFile(const std::string& path, const std::vector<QXLEnv>& records);

}  // namespace QXL
