// QXL::QXLVocCache: the vocabulary cache file that every process of the
// panel shares. Each entry is one vocabulary of the agent, found again under
// the 16-byte key of its name and version (QXLVocBasic::generateID) by any
// process until the file is removed.
//
// The file ("QXLVOC01", then the entries, then a checksum) is only ever
// replaced whole: a writer takes an exclusive flock on it, reads it, writes
// the new contents to a temporary file (mode 0600) in the same directory,
// flushes it and renames it over the path. Readers take a shared flock and
// see either the old or the new file. A file that is corrupt or cut short
// is refused (getList() answers nothing, insert() -1, errno EBADMSG); it is
// never read past its end and never overwritten.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

#include "sdk/limited_length_buffer.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "sdk/ref_counter.h"
#include "sdk/voc_id.h"

namespace QXL {

typedef limited_length_buffer<16u, unsigned char> QXLVocKey;

// One entry of the cache: a vocabulary as it was stored.
class QXLVocBasic {
public:
    QXLVocBasic(const QXLVocID& id, const std::string& frame) : m_id(id), m_frame(frame) {}

    const QXLVocID& getID() const { return m_id; }
    // A new message (the caller owns it) whose root holds the vocabulary
    // element, as a vocabulary map message does; null when it cannot
    // be made.
    QXLMessage* getVoc() const;

    // The key of an id: the first 16 bytes of the SHA-256 of its name and
    // version. Both written to `buffer`; 0, or -1 for an id without a name.
    static int generateID(QXLVocKey& buffer, const QXLVocID& id);

    // The stored vocabulary message, one frame of the binary protocol.
    const std::string& frame() const { return m_frame; }

private:
    QXLVocID m_id;
    std::string m_frame;
};

// The entries of the cache file as they were when the list was taken.
class QXLVocList {
public:
    typedef std::map<QXLVocKey, QXLVocBasic> Entries;

    explicit QXLVocList(const Entries& entries) : m_entries(entries) {}

    // The entry of a key; null when there is none. Valid while the list is.
    const QXLVocBasic* get(const QXLVocKey& key) const;
    size_t size() const { return m_entries.size(); }
    const Entries& entries() const { return m_entries; }

private:
    Entries m_entries;
};

typedef boost::shared_ptr<const QXLVocList> QXLVocListSP;

class QXLVocCache : public virtual QXLRefCounter {
public:
    // The cache over the file at `path` (created, mode 0600, when missing;
    // its directory must exist). Empty with errno set when the file cannot
    // be used: EBADMSG for a corrupt one.
    static boost::intrusive_ptr<QXLVocCache> createInstance(const std::string& path);

    // Stores the vocabulary at `at` (the vocabulary element, or an element
    // whose first child it is) under the key of `name` and the
    // version the vocabulary declares (its item "vocversion" of category
    // "vocabulary"). A later insert of the same key replaces the entry.
    // 0, or -1 with errno set (EINVAL: no vocabulary, no version or no
    // name; EBADMSG: the file is corrupt).
    int insert(const QXLVocID::Text& name, const QXLMessageIterator* at);

    // The current entries; empty with errno set when the file cannot be
    // read (EBADMSG: corrupt or cut short).
    QXLVocListSP getList() const;

    const std::string& path() const { return m_path; }

private:
    explicit QXLVocCache(const std::string& path) : m_path(path) {}

    std::string m_path;
};

typedef boost::intrusive_ptr<QXLVocCache> QXLVocCacheSP;

}  // namespace QXL
