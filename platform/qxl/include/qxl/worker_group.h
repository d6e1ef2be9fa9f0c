// QXL::QXLWorkerGroup: the forked worker processes behind a pool (or a
// single) accesser in the director's process.
//
// start() forks `count` workers with plain fork(). Each worker is a process
// of its own: it closes the director's descriptors it inherited, runs the
// director's fork hook, makes the operator with the accesser's factory
// (setID, setNamespace), gives it a new event loop and a once-accesser over
// its end of a socket pair to the director, the director's configuration
// document (setConfiguration), calls init(), applies the pool's last
// settings (setConfiguration, reconfigure) and serves in its event loop
// until the director's end closes; then it ends with _exit(0).
//
// Between director and worker travel ordinary messages plus control
// messages, told apart by a target that no operator can have:
//   "#configure"   director -> worker: the pool's settings (the message is
//                  handed to setConfiguration, then reconfigure() runs);
//   "#disconnect"  director -> worker: a client of the director went away
//                  ("data"/"name"); the operator's disconnectClient runs;
//   "#done"        worker -> director: the worker has handled the message
//                  with this id and is free again. When the last thing the
//                  worker sent while handling a request is the reply to it,
//                  that reply carries a type flag of the pool's own in place
//                  of a "#done" after it; the group clears the flag, passes
//                  the reply on and then frees the worker;
//   "#subscribe"   worker -> director: something in the worker subscribed
//                  on its pipe to the director ("data"/"name"; the pipe's
//                  subscribe, QXLSubscriber over the operator's access);
//   "#unsubscribe" worker -> director: that subscription ended;
//   "#timeout"     worker -> director: the request with this id (the one the
//                  worker serves) may take "data"/"seconds" more seconds
//                  (reportTimeout of the worker's accesser). A report that
//                  would re-arm the timer to the same second as the one the
//                  worker reported last for that request is not sent.
//
// Subscriptions: the group keeps the names each worker subscribed to and
// is entered in the director's subscriber table once per name while at
// least one live worker holds it. A message routed to the group that wants
// no reply and whose first target is a name a worker of this group ever
// subscribed to is an event: when its origin is not one of the director's
// own names (QXLDirectorPrototype::isLocalName), every live worker holding
// the name gets a copy at once, whether it is busy or not; it is never
// queued as a request and no "#done" is awaited. Otherwise (a local
// origin, or no worker holds the name now) it is dropped. A lost worker's
// names go with it; its successor subscribes again as it starts.
//
// Time-out reports: "#timeout" for the request a worker serves re-arms the
// request's timer to the seconds given, from now, so the 307 answer comes
// that much later (or sooner). A request that waits without a time-out
// keeps waiting without one; a report for another request, or after the
// time-out answered already, changes nothing.
//
// Routing in the director (submit): an answer (a message that wants no
// reply itself) whose id is that of a request a worker sent out wanting a
// reply goes to that worker at once; anything else is a new request for
// the pool: it goes to a free worker, or waits in arrival order until one
// is free. Control messages for
// a busy worker wait until it is free, so that a worker blocked on its own
// answers never reads them in their place. What a worker sends is handed
// to the director (the accesser's handleIncoming).
//
// Pending requests are keyed by a serial number of their own, never by
// their id, so that two requests with one id never touch each other's
// state. A request that wants a reply and carries a time-out (seconds) gets
// a timer in the director's event loop: when it fires first, the requester
// is answered with error 307 "message processing was timeouted" and the
// director's notify gets code 5; a request still waiting is dropped, one
// that a worker is serving keeps the worker busy until it is done (its late
// answer is passed on like any message).
//
// A worker that dies (its pipe ends, or SIGCHLD reaps it): the requester of
// the request it was serving gets error -1 "operator process died" (when it
// wanted a reply), the director's notify gets code 1 with the accesser's
// id, and once the process is reaped a new worker takes its place. A worker
// whose pipe broke while the process lives is killed (SIGKILL) first.
// Answers to requests of a dead worker are dropped. The director reaps
// through its SIGCHLD watch (the signal handler only writes to a pipe that
// the event loop reads); only the workers' own pids are waited for.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/io_pipe.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"

namespace QXL {

extern const char* const QXL_POOL_CONFIGURE;   // "#configure"
extern const char* const QXL_POOL_DISCONNECT;  // "#disconnect"
extern const char* const QXL_POOL_DONE;        // "#done"
extern const char* const QXL_POOL_RECEIVED;    // "#received"
extern const char* const QXL_POOL_SUBSCRIBE;   // "#subscribe"
extern const char* const QXL_POOL_UNSUBSCRIBE; // "#unsubscribe"
extern const char* const QXL_POOL_TIMEOUT;     // "#timeout"

class QXLWorkerGroup {
public:
    // `owner` stands for the workers in the director (it owns the group and
    // must have a director, a factory and the director's event loop).
    // `count` workers start; while a request waits with every worker busy,
    // one more is forked for it, up to `limit` (never fewer than `count`).
    QXLWorkerGroup(QXLAccesserPrototype& owner, int count, int limit = 0);
    ~QXLWorkerGroup();
    QXLWorkerGroup(const QXLWorkerGroup&) = delete;
    QXLWorkerGroup& operator=(const QXLWorkerGroup&) = delete;

    // Forks the workers; the number started, or -1 when none could be (no
    // director, event loop or factory, or every fork failed).
    int start();
    // A message for the pool (see above). False only when the group has
    // stopped.
    bool submit(QXLMessagePtr message);
    // Keeps a copy of the settings (for workers started later) and sends
    // them to every worker. 0.
    int configure(const QXLMessage* settings);
    void clientDisconnected(const std::string& name);
    // Waits (WNOHANG) for the workers that ended; replaces them.
    void reap();
    // Ends the group: the pipes close, every worker gets SIGTERM and is
    // waited for (SIGKILL after two seconds), what waits is dropped.
    void stop();
    // In a process just forked from the director: closes the descriptors of
    // the workers' pipes and frees the requests that wait, nothing else.
    void closeAfterFork();

    // True inside a worker process.
    static bool inWorkerProcess();

    // For tests and diagnostics.
    std::vector<pid_t> pids() const;
    int size() const { return m_count; }
    int limit() const { return m_limit; }
    // Workers forked and not yet lost (an ended one counts until its pipe
    // is closed and it is replaced).
    int liveCount() const;
    size_t queuedCount() const { return m_queue.size(); }
    size_t pendingCount() const { return m_pending.size(); }
    size_t busyCount() const;
    // Live workers that hold a subscription to `name`.
    size_t subscriberCount(const std::string& name) const;

private:
    struct Worker;
    struct Pending;
    class Link;
    class Timer;
    class RequestTimer;

    int spawn();
    void keepTimer(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer);
    void fromWorker(unsigned key, auto_destroy<QXLMessage> message);
    // Control messages of a worker about its subscriptions and time-outs.
    void workerSubscription(Worker& worker, const std::string& name, bool subscribed);
    void workerTimeout(Worker& worker, const std::string& id, int seconds);
    // The director's subscriber table: entered once per name a live worker
    // holds, left when none does.
    void enterName(const std::string& name);
    void leaveName(const std::string& name);
    void leaveAllNames();
    // An event for subscribed workers (see above).
    void deliverEvent(const std::string& name, auto_destroy<QXLMessage> message);
    void workerLost(unsigned key);
    void expire(unsigned long long serial);
    void finish(unsigned long long serial);
    void pump();
    // Forks one more worker in the loop's next timer round while requests
    // wait, every worker is busy and the group is below its limit.
    void scheduleGrowth();
    int spawnWorker();
    void dispatch(Worker& worker, Pending& pending);
    void flushControl(Worker& worker);
    void replace(unsigned key);
    void scheduleRetry();
    void scheduleClose(unsigned key);
    // Answers the requester of a pending request with an error (routed by
    // the director) and tells the director's notify.
    void answerError(auto_destroy<QXLMessage> stub, bool wantReply, int code, const std::string& text, int notifyCode);
    Worker* findWorker(unsigned key);
    Worker* freeWorker();

    QXLAccesserPrototype& m_owner;
    int m_count;
    int m_limit;
    bool m_growthScheduled;
    bool m_started;
    bool m_stopping;
    unsigned m_nextKey;
    unsigned long long m_nextSerial;
    std::map<unsigned, Worker> m_workers;
    std::map<unsigned long long, Pending> m_pending;
    std::deque<unsigned long long> m_queue;
    // Ids of requests that workers sent out, to the worker that waits for
    // the answer (0: the worker is gone; its answer is dropped).
    std::map<std::string, unsigned> m_outgoing;
    auto_destroy<QXLMessage> m_settings;
    // Every name a worker of this group subscribed to, and those for which
    // the group stands in the director's subscriber table now.
    std::set<std::string> m_known;
    std::set<std::string> m_entered;
    std::vector<boost::intrusive_ptr<QXLTimeoutHandlerPrototype> > m_timers;
};

}  // namespace QXL
