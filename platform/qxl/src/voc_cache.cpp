#include "qxl/voc_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/binary.h"
#include "qxl/handle.h"
#include "sdk/auto_destroy.h"
#include "file_lock.h"
#include "voc_cache_format.h"
#include "voc_layout.h"

namespace QXL {

namespace {

// Another process holds the lock only while it reads or rewrites the file.
const long LOCK_WAIT_MS = 5000;
const long LOCK_RETRY_MS = 5;
// A vocabulary cache is small; anything beyond this is no cache file of ours.
const off_t MAX_FILE = 256L * 1024 * 1024;

int lockWithTimeout(int fd, int kind) { return flockWithTimeout(fd, kind, LOCK_WAIT_MS, LOCK_RETRY_MS); }

// The file at `path`, opened and locked; the lock is taken on the file the
// path names once it is held (a writer may have renamed a new one over it
// while this one waited).
int openLocked(const std::string& path, int kind, QXLHandle* file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        QXLHandle fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isValid()) return -1;
        if (lockWithTimeout(fd.get(), kind) != 0) return -1;
        struct stat held, named;
        if (fstat(fd.get(), &held) != 0) return -1;
        if (!S_ISREG(held.st_mode)) {
            errno = EPERM;
            return -1;
        }
        if (stat(path.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            return -1;
        }
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
        file->reset(fd.release());
        return 0;
    }
    errno = EBUSY;
    return -1;
}

int readAll(int fd, std::string* bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (st.st_size > MAX_FILE) {
        errno = EBADMSG;
        return -1;
    }
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pread(fd, &data[done], data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    bytes->swap(data);
    return 0;
}

int readEntries(int fd, QXLVocList::Entries* entries) {
    std::string bytes;
    if (readAll(fd, &bytes) != 0) return -1;
    if (voccache::decode(bytes, entries) != 0) {
        errno = EBADMSG;
        return -1;
    }
    return 0;
}

// Writes `bytes` to a new file beside `path` (mode 0600), flushed to disk.
// Its name in *temp; -1 with errno set (the temporary file is gone then).
int writeTemporary(const std::string& path, const std::string& bytes, std::string* temp) {
    std::string name = path + ".XXXXXX";
    QXLHandle fd(mkstemp(&name[0]));
    if (!fd.isValid()) return -1;
    size_t done = 0;
    int rc = fchmod(fd.get(), 0600);
    while (rc == 0 && done < bytes.size()) {
        ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rc = -1;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (rc == 0) rc = fsync(fd.get());
    if (rc == 0) rc = fd.close();
    if (rc != 0) {
        int saved = errno;
        unlink(name.c_str());
        errno = saved;
        return -1;
    }
    *temp = name;
    return 0;
}

// Puts an empty cache file at `path` unless one is there already.
int createEmpty(const std::string& path) {
    std::string temp;
    if (writeTemporary(path, voccache::encode(QXLVocList::Entries()), &temp) != 0) return -1;
    int rc = link(temp.c_str(), path.c_str());
    int saved = errno;
    unlink(temp.c_str());
    if (rc != 0 && saved != EEXIST) {
        errno = saved;
        return -1;
    }
    return 0;
}

// A copy of the vocabulary at `at` as the only child of a new message's root.
QXLMessage* copyVocabulary(const QXLMessageIterator* at) {
    if (!at) return nullptr;
    std::unique_ptr<QXLMessageIterator> probe(const_cast<QXLMessageIterator*>(at)->clone(false));
    if (!probe) return nullptr;
    if (!voclayout::isVocabulary(*probe) && probe->firstChild(voclayout::VOCABULARY) != 0) return nullptr;
    auto_destroy<QXLMessage> message(new QXLBinary);
    std::unique_ptr<QXLMessageIterator> to(message->create("packet") == 0 ? message->newIterator() : nullptr);
    if (!to || to->copyToChild(probe.get()) != 0) return nullptr;
    return message.release();
}

// The version a vocabulary message declares; false when it declares none.
bool declaredVersion(const QXLMessage& message, std::string* version) {
    std::unique_ptr<const QXLMessageIterator> it(message.newIterator());
    return it && it->seek(voclayout::VOCABULARY) == 0 && voclayout::declaredVersion(*it, version);
}

}  // namespace

QXLMessage* QXLVocBasic::getVoc() const {
    auto_destroy<QXLMessage> message(new QXLBinary);
    if (message->parse(m_frame.data(), static_cast<int>(m_frame.size()), 0) != 0) return nullptr;
    return message.release();
}

int QXLVocBasic::generateID(QXLVocKey& buffer, const QXLVocID& id) {
    if (!id.getName().isSpecified() || !*id.getName().c_str()) return -1;
    std::string input = id.getName().c_str();
    input += '\0';
    input += id.getVersion().c_str();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < static_cast<unsigned>(QXLVocKey::size))
        return -1;
    std::memcpy(buffer.data(), digest, QXLVocKey::size);
    return 0;
}

const QXLVocBasic* QXLVocList::get(const QXLVocKey& key) const {
    Entries::const_iterator found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

boost::intrusive_ptr<QXLVocCache> QXLVocCache::createInstance(const std::string& path) {
    if (path.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    if (createEmpty(path) != 0) return nullptr;
    boost::intrusive_ptr<QXLVocCache> cache(new QXLVocCache(path));
    if (!cache->getList()) return nullptr;
    return cache;
}

QXLVocListSP QXLVocCache::getList() const {
    QXLHandle file;
    QXLVocList::Entries entries;
    if (openLocked(m_path, LOCK_SH, &file) != 0 || readEntries(file.get(), &entries) != 0) return QXLVocListSP();
    return QXLVocListSP(new QXLVocList(entries));
}

int QXLVocCache::insert(const QXLVocID::Text& name, const QXLMessageIterator* at) {
    auto_destroy<QXLMessage> vocabulary(copyVocabulary(at));
    std::string version;
    QXLVocKey key;
    if (!vocabulary.get() || !declaredVersion(*vocabulary, &version)) {
        errno = EINVAL;
        return -1;
    }
    QXLVocID id(name.isSpecified() ? name.c_str() : nullptr, version);
    if (QXLVocBasic::generateID(key, id) != 0) {
        errno = EINVAL;
        return -1;
    }
    char* frame = nullptr;
    int length = 0;
    if (vocabulary->serialize(&frame, &length, nullptr, 0) != 0 || !frame) {
        std::free(frame);
        errno = EINVAL;
        return -1;
    }
    std::string bytes(frame, static_cast<size_t>(length));
    std::free(frame);

    // A file removed meanwhile (the daemon starts afresh) is made again.
    if (createEmpty(m_path) != 0) return -1;
    QXLHandle file;
    QXLVocList::Entries entries;
    if (openLocked(m_path, LOCK_EX, &file) != 0 || readEntries(file.get(), &entries) != 0) return -1;
    entries.erase(key);
    entries.insert(std::make_pair(key, QXLVocBasic(id, bytes)));
    std::string temp;
    if (writeTemporary(m_path, voccache::encode(entries), &temp) != 0) return -1;
    if (rename(temp.c_str(), m_path.c_str()) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace QXL
