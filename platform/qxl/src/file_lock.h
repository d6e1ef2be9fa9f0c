// flock with a bound: cache files are locked by other processes only while
// they read or rewrite them, so a lock that stays held is an error, not
// something to wait for forever.
#pragma once

namespace QXL {

// Takes flock `kind` (LOCK_SH or LOCK_EX) on `fd`, retrying every
// `retryMs` for at most `waitMs`. 0, or -1 with errno (EWOULDBLOCK when the
// lock stayed held).
int flockWithTimeout(int fd, int kind, long waitMs, long retryMs);

}  // namespace QXL
