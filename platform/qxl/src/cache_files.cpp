#include "qxl/cache_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_lock.h"
#include "qxl/handle.h"

namespace QXL {

namespace {

const long LOCK_WAIT_MS = 2000;
const long LOCK_RETRY_MS = 10;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// -1 with errno set when `st` is not a regular file.
int refuseUnlessRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 0;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    return -1;
}

}  // namespace

int removeFile(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (refuseUnlessRegular(st) != 0) return -1;
    if (unlink(path.c_str()) != 0) return errno == ENOENT ? 0 : -1;
    return 0;
}

int removeLockedCacheFile(const std::string& path, int /*flag*/) {
    struct stat named;
    if (lstat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : -1;
    if (refuseUnlessRegular(named) != 0) return -1;
    // O_NOFOLLOW and O_NONBLOCK: should the name change into a link or a
    // FIFO meanwhile, the open neither follows nor waits; the type is
    // checked again on the descriptor itself.
    QXLHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return 0;
        if (errno == ELOOP || errno == ENXIO) errno = EPERM;
        return -1;
    }
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0 || refuseUnlessRegular(opened) != 0) return -1;
    if (flockWithTimeout(fd.get(), LOCK_EX, LOCK_WAIT_MS, LOCK_RETRY_MS) != 0) return -1;
    // The name may have been renamed over while we waited: unlink only
    // when it still names the file we hold locked, never a newer one.
    struct stat current;
    if (lstat(path.c_str(), &current) != 0) return errno == ENOENT ? 0 : -1;
    if (!sameFile(opened, current)) {
        errno = EBUSY;
        return -1;
    }
    if (unlink(path.c_str()) != 0) return errno == ENOENT ? 0 : -1;
    return 0;  // the lock goes with the descriptor
}

}  // namespace QXL
