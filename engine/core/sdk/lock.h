// The framework's mutex and its scoped guard. QXLGuardT is the only way the
// panel takes a QXLLock, so every exit path releases it.
#pragma once

#include <pthread.h>

namespace QXL {

class QXLLock {
public:
    QXLLock() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~QXLLock() { pthread_mutex_destroy(&m_mutex); }
    QXLLock(const QXLLock&) = delete;
    QXLLock& operator=(const QXLLock&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

template <class Lock>
class QXLGuardT {
public:
    explicit QXLGuardT(Lock& lock) : m_lock(lock) { m_lock.lock(); }
    ~QXLGuardT() { m_lock.unlock(); }
    QXLGuardT(const QXLGuardT&) = delete;
    QXLGuardT& operator=(const QXLGuardT&) = delete;

private:
    Lock& m_lock;
};

typedef QXLGuardT<QXLLock> QXLGuard;

}  // namespace QXL
