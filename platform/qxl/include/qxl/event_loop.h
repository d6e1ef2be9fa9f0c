// QXL::QXLEventLoopPrototype: the reactor of a process. It waits (epoll) on
// registered descriptors and calls their I/O handlers, and it fires timers
// (QXLTimeoutHandlerPrototype, one-second resolution). loop() runs until
// stopLoop(), which a signal handler may call: it only stores a flag and
// writes to an eventfd. A stop requested before loop() starts is kept, so a
// signal that arrives early is not lost.
//
// A loop belongs to one thread at a time: the thread that runs loop() or
// runOnce(), or the background thread of startInBackground(). Registration
// calls may come from any thread; handlers are called on the loop's thread,
// without any lock of the loop held, so a handler may register and remove
// freely.
//
// A loop belongs to the process that made it. The epoll instance is shared
// with a child after fork(), so the child's copy never changes it: there,
// registration calls change only the copy's own bookkeeping, stopLoop()
// writes nothing, and loop()/runOnce() answer -1 (EPERM). A forked child
// makes a loop of its own.
//
// While registered, descriptors and timers are held by the loop
// (intrusive pointers); closeAll() asks every I/O handler to give its
// descriptor up and drops every timer, which breaks the reference cycles of
// pipes that keep their loop.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/handle.h"
#include "qxl/handlers.h"
#include "sdk/lock.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLEventLoopPrototype : public virtual QXLRefCounter {
public:
    QXLEventLoopPrototype();
    ~QXLEventLoopPrototype() override;

    // False when the epoll or eventfd descriptor could not be made (every
    // operation then answers -1).
    bool isValid() const;

    // Descriptors. `events` are QXL_IO_READ and/or QXL_IO_WRITE (0: only
    // errors and hang-ups are reported). One registration per descriptor.
    // 0, or -1 with errno (EEXIST, ENOENT, EBADF...).
    int addHandle(int fd, const boost::intrusive_ptr<QXLIOHandlerPrototype>& handler, int events);
    int modifyHandle(int fd, int events);
    int removeHandle(int fd);
    bool hasHandle(int fd) const;

    // Calls the I/O handler registered for `fd` with `events` in the loop's
    // next round, as if epoll had reported them, without waiting: for a
    // pipe whose peer in this process put bytes straight into its buffer,
    // or that writes what a round sent it at the round's end. Posted from a
    // handler of a round (timers included), the call comes in that round
    // (up to a bound of chained posts). Several posts before the call make
    // one call. 0, or -1 (ENOENT) when nothing is registered for `fd`.
    int postReady(int fd, int events);
    // Whether the calling thread is running a round of this loop.
    bool dispatchingHere() const;

    // Timers. Adding a registered timer again leaves it registered once.
    // 0, or -1 (no timer / not registered).
    int addHandler(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer);
    int delHandler(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer);
    int delHandler(QXLTimeoutHandlerPrototype* timer);
    bool hasHandler(const QXLTimeoutHandlerPrototype* timer) const;

    // Runs until stopLoop(); 0 when stopped, -1 when waiting failed.
    int loop();
    // One round: waits at most `timeoutMs` (negative: until something is
    // ready or a timer is due) and dispatches what is ready. 1 when the loop
    // was asked to stop (the request is consumed), 0 otherwise, -1 on error.
    int runOnce(int timeoutMs);
    // Asks loop() to return. Async-signal-safe; callable from any thread.
    void stopLoop();

    // Runs loop() in a thread of its own (used while a caller waits for a
    // connection's first message). -1 when already running in background.
    int startInBackground();
    // stopLoop() and joins the background thread; 0, or -1 when none runs.
    // Never call it from the loop's own thread.
    int stopInBackground();
    bool runsInBackground() const { return m_thread.joinable(); }

    // Tells every registered I/O handler to give its descriptor up
    // (closeHandle) and drops every timer and registration.
    void closeAll();

    // Counts, for tests and diagnostics.
    size_t handleCount() const;
    size_t timerCount() const;
    // Registration changes made in the kernel so far (each one a system
    // call): what a round costs beyond its reads and writes.
    size_t controlCalls() const;

private:
    struct Registration {
        boost::intrusive_ptr<QXLIOHandlerPrototype> handler;
        unsigned long long serial;
        int events;
    };

    int dispatch(int timeoutMs);
    void callHandler(unsigned long long serial, int events, bool fromEpoll);
    // Delivers only the posted readiness to write (the ends of rounds'
    // batched writes), keeping the rest for the next round.
    void runPostedWrites();
    void runPosted();
    int nextTimerWaitMs() const;
    void fireTimers();
    void drainWakeup();
    // Wakes the loop's wait, unless the calling thread runs the loop's round.
    void wakeWaitElsewhere();

    QXLHandle m_epoll;
    QXLHandle m_wakeup;
    mutable QXLLock m_lock;
    std::map<int, Registration> m_handles;
    std::map<unsigned long long, int> m_serials;  // registration serial -> fd
    unsigned long long m_nextSerial;
    size_t m_controlCalls;
    std::map<QXLTimeoutHandlerPrototype*, boost::intrusive_ptr<QXLTimeoutHandlerPrototype> > m_timers;
    // postReady(): registration serial -> events, in the order posted.
    std::vector<std::pair<unsigned long long, int> > m_posted;
    // The process whose epoll instance this is.
    bool ownedHere() const;
    pid_t m_owner;
    std::atomic<int> m_stop;
    std::thread m_thread;
};

typedef boost::intrusive_ptr<QXLEventLoopPrototype> QXLEventLoopSP;

}  // namespace QXL
