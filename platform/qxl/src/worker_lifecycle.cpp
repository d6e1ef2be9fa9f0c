// QXLWorkerGroup, the process life cycle: forking the workers, growing the
// pool while requests wait, a worker's loss and its reaping, its
// replacement, and the group's stop.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "qxl/director.h"
#include "qxl/socket_pipes.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"
#include "worker_control.h"
#include "worker_group_internal.h"
#include "worker_main.h"

namespace QXL {

namespace {

const char kDiedText[] = "operator process died";
// How long stop() lets workers end after SIGTERM before SIGKILL.
const int kStopGraceMs = 2000;

// A one-shot timer that runs a function.
class CallbackTimer : public QXLTimeoutHandlerPrototype {
public:
    explicit CallbackTimer(const std::function<void()>& fn) : m_fn(fn) {}
    void timeoutEvent() override {
        std::function<void()> fn;
        fn.swap(m_fn);
        if (fn) fn();
    }
    void cancel() { m_fn = nullptr; }

private:
    std::function<void()> m_fn;
};

}  // namespace

QXLWorkerGroup::QXLWorkerGroup(QXLAccesserPrototype& owner, int count, int limit)
    : m_owner(owner),
      m_count(std::max(1, count)),
      m_limit(std::max(m_count, limit)),
      m_growthScheduled(false),
      m_started(false),
      m_stopping(false),
      m_nextKey(0),
      m_nextSerial(0) {}

QXLWorkerGroup::~QXLWorkerGroup() { stop(); }

int QXLWorkerGroup::start() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (m_started || !director || !director->getEventLoop() || !m_owner.getFactory()) return -1;
    m_started = true;
    director->addWorkerGroup(this);
    int started = 0;
    for (int i = 0; i < m_count; ++i)
        if (spawn() == 0) ++started;
    if (started < m_count && started > 0) scheduleRetry();
    return started > 0 ? started : -1;
}

int QXLWorkerGroup::spawn() {
    if (spawnWorker() != 0) return -1;
    pump();
    return 0;
}

int QXLWorkerGroup::spawnWorker() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || m_stopping) return -1;
    QXLEventLoopPipeSP own, theirs;
    if (QXLSocketPairPipePrototype::createPair(own, theirs) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) workers::runWorker(m_owner, m_settings.get(), theirs, own);
    theirs.reset();

    Worker worker;
    worker.key = ++m_nextKey;
    worker.pid = pid;
    worker.pipe = own;
    worker.link = new Link(this, worker.key);
    own->setDefaultHandler(worker.link);
    const unsigned key = worker.key;
    m_workers[key] = std::move(worker);
    if (own->init(director->getEventLoop()) != 0) {
        // Without a pipe in the loop the worker can never be reached.
        kill(pid, SIGKILL);
        Worker& w = m_workers[key];
        w.lost = true;
        static_cast<Link*>(w.link.get())->forget();
        w.pipe->setDefaultHandler(QXLTaskHandlerSP());
        w.pipe.reset();
        return -1;
    }
    return 0;
}

int QXLWorkerGroup::liveCount() const {
    // A worker that ended but whose pipe is still read counts until it is
    // lost: its replacement comes then.
    int live = 0;
    for (auto& entry : m_workers)
        if (!entry.second.lost) ++live;
    return live;
}

void QXLWorkerGroup::scheduleGrowth() {
    if (m_growthScheduled || m_stopping || liveCount() >= m_limit) return;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop()) return;
    // Forked from the loop's timer round, never from inside a message's
    // dispatch: the pipe that is reading holds its lock, and the new
    // worker, which closes the director's pipes first, would wait for it
    // for ever.
    m_growthScheduled = true;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this]() {
        m_growthScheduled = false;
        if (m_stopping || m_queue.empty() || freeWorker() || liveCount() >= m_limit) return;
        // A new worker takes a waiting request at once: its pipe holds it
        // until the process has started.
        if (spawnWorker() == 0) pump();
    }));
    keepTimer(timer);
}

QXLWorkerGroup::Worker* QXLWorkerGroup::findWorker(unsigned key) {
    auto it = m_workers.find(key);
    return it == m_workers.end() ? nullptr : &it->second;
}

std::vector<pid_t> QXLWorkerGroup::pids() const {
    std::vector<pid_t> out;
    for (auto& entry : m_workers)
        if (!entry.second.reaped) out.push_back(entry.second.pid);
    return out;
}

void QXLWorkerGroup::workerLost(unsigned key) {
    Worker* worker = findWorker(key);
    if (!worker || worker->lost) return;
    worker->lost = true;
    static_cast<Link*>(worker->link.get())->forget();
    worker->pipe.reset();
    worker->control.clear();
    // Its subscriptions went with its pipe; its successor makes its own.
    std::set<std::string> names;
    names.swap(worker->names);
    for (const std::string& name : names) leaveName(name);
    // Answers to what this worker asked have nowhere to go.
    for (auto& out : m_outgoing)
        if (out.second == key) out.second = 0;

    auto_destroy<QXLMessage> stub;
    bool wantReply = false;
    unsigned long long serial = worker->busy;
    worker->busy = 0;
    if (serial != 0) {
        auto it = m_pending.find(serial);
        if (it != m_pending.end()) {
            Pending& pending = it->second;
            wantReply = pending.wantReply && !pending.answered;
            stub = std::move(pending.stub);
            m_pending.erase(it);
        }
    }
    const bool reaped = worker->reaped;
    const pid_t pid = worker->pid;
    if (m_stopping) return;
    // A worker whose connection broke may still run: it is of no use.
    if (!reaped) kill(pid, SIGKILL);
    if (stub) answerError(std::move(stub), wantReply, -1, kDiedText, 1);
    if (reaped) replace(key);
    pump();
}

void QXLWorkerGroup::reap() {
    std::vector<unsigned> ended;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.reaped) continue;
        int status = 0;
        pid_t r = waitpid(w.pid, &status, WNOHANG);
        if (r == w.pid || (r < 0 && errno == ECHILD)) {
            w.reaped = true;
            w.status = r == w.pid ? status : 0;
            ended.push_back(entry.first);
        }
    }
    for (unsigned key : ended) {
        Worker* w = findWorker(key);
        if (!w) continue;
        if (w->lost) {
            replace(key);
        } else {
            // What the worker wrote before it ended is read first; the end of
            // its pipe follows. Should anything still hold the other end,
            // the pipe is closed shortly.
            scheduleClose(key);
        }
    }
}

void QXLWorkerGroup::scheduleClose(unsigned key) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop()) return;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this, key]() {
        Worker* w = findWorker(key);
        if (w && !w->lost && w->pipe) {
            QXLEventLoopPipeSP pipe = w->pipe;
            pipe->forceClose();
        }
    }));
    timer->set(1, 0);
    keepTimer(timer);
}

void QXLWorkerGroup::keepTimer(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) {
    QXLEventLoopSP loop = m_owner.getDirector()->getEventLoop();
    // Timers that fired have left the loop: they need not be kept.
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [&](const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& t) {
                                      return !loop->hasHandler(t.get());
                                  }),
                   m_timers.end());
    m_timers.push_back(timer);
    loop->addHandler(timer);
}

void QXLWorkerGroup::replace(unsigned key) {
    bool startFailed = false;
    auto it = m_workers.find(key);
    if (it != m_workers.end()) {
        const int status = it->second.status;
        startFailed = WIFEXITED(status) && WEXITSTATUS(status) == workers::kStartFailed;
        m_workers.erase(it);
    }
    if (m_stopping) return;
    if (startFailed || spawn() != 0) scheduleRetry();
}

void QXLWorkerGroup::scheduleRetry() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop() || m_stopping) return;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this]() {
        int live = liveCount();
        bool failed = false;
        for (; live < m_count && !m_stopping; ++live) {
            if (spawn() != 0) {
                failed = true;
                break;
            }
        }
        if (failed) scheduleRetry();
    }));
    timer->set(1, 0);
    keepTimer(timer);
}

void QXLWorkerGroup::stop() {
    if (m_stopping) return;
    leaveAllNames();
    m_stopping = true;
    QXLDirectorPrototype* director = m_owner.getDirector();
    QXLEventLoopSP loop = director ? director->getEventLoop() : QXLEventLoopSP();
    for (auto& timer : m_timers) {
        static_cast<CallbackTimer*>(timer.get())->cancel();
        if (loop) loop->delHandler(timer);
    }
    m_timers.clear();
    m_pending.clear();
    m_queue.clear();
    m_outgoing.clear();

    std::vector<pid_t> running;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.link) static_cast<Link*>(w.link.get())->forget();
        if (w.pipe) {
            QXLEventLoopPipeSP pipe;
            pipe.swap(w.pipe);
            pipe->setDefaultHandler(QXLTaskHandlerSP());
            pipe->forceClose();
        }
        w.control.clear();
        if (!w.reaped) {
            kill(w.pid, SIGTERM);
            running.push_back(w.pid);
        }
    }
    m_workers.clear();
    // Bounded wait, then the hard way: no worker outlives its group.
    for (int waited = 0; !running.empty(); waited += 10) {
        for (auto it = running.begin(); it != running.end();) {
            pid_t r = waitpid(*it, nullptr, WNOHANG);
            if (r == *it || (r < 0 && errno == ECHILD)) {
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (running.empty()) break;
        if (waited >= kStopGraceMs) {
            for (pid_t pid : running) {
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        usleep(10000);
    }
    if (director) director->removeWorkerGroup(this);
}

void QXLWorkerGroup::closeAfterFork() {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.pipe) continue;
        if (QXLHandleSP h = w.pipe->getReadHandle()) h->close();
        if (QXLHandleSP h = w.pipe->getWriteHandle()) h->close();
    }
    // The requests waiting for a worker are the parent's to serve; this
    // process would hold their bytes for good.
    for (auto& entry : m_pending) {
        entry.second.message.reset();
        entry.second.stub.reset();
    }
}

}  // namespace QXL
