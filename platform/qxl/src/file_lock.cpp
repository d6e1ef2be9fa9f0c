/*
 * Polls a non-blocking flock until it succeeds, fails for a reason other than a held lock or a
 * signal, or passes a monotonic deadline.
 */
#include "file_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <time.h>

#include "transport_internal.h"

namespace QXL {

int flockWithTimeout(int fd, int kind, long waitMs, long retryMs) {
    long long deadline = transport::monotonicMs() + waitMs;
    for (;;) {
        if (flock(fd, kind | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        // Checked after the attempt, so waitMs 0 still tries once.
        if (transport::monotonicMs() >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
        struct timespec pause = {0, retryMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace QXL
