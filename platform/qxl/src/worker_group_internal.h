// The director's records of a QXLWorkerGroup, shared by its request queue
// (worker_queue.cpp) and its process life cycle (worker_lifecycle.cpp); not
// part of the interface.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/request_receipt.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"

namespace QXL {

// One worker as the director sees it. Moved into the group's table, never
// copied: it owns the control messages that wait for it.
struct QXLWorkerGroup::Worker {
    unsigned key = 0;
    pid_t pid = -1;
    QXLEventLoopPipeSP pipe;
    QXLTaskHandlerSP link;
    bool lost = false;
    bool reaped = false;
    int status = 0;  // wait status once reaped
    unsigned long long busy = 0;  // serial of the request it serves
    // Control messages that wait until the worker is free.
    std::vector<auto_destroy<QXLMessage> > control;
    // The names it subscribed to.
    std::set<std::string> names;
};

// A request's time-out in the director's event loop.
class QXLWorkerGroup::Timer : public QXLTimeoutHandlerPrototype {
public:
    Timer(QXLWorkerGroup* group, unsigned long long serial) : m_group(group), m_serial(serial) {}
    void timeoutEvent() override {
        if (m_group) m_group->expire(m_serial);
    }
    void forget() { m_group = nullptr; }

private:
    QXLWorkerGroup* m_group;
    unsigned long long m_serial;
};

// Holds a request's Timer while it is armed. Moved, never copied; dropped
// or armed again, it takes the timer out of the director's loop and makes
// it forget the group first, so that no timer fires for a request that is
// gone or for a group that ended. Empty: no time-out.
class QXLWorkerGroup::RequestTimer {
public:
    RequestTimer() = default;
    RequestTimer(RequestTimer&& other) noexcept : m_group(other.m_group), m_timer(std::move(other.m_timer)) {}
    RequestTimer& operator=(RequestTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            m_group = other.m_group;
            m_timer = std::move(other.m_timer);
        }
        return *this;
    }
    ~RequestTimer() { cancel(); }

    // Request `serial` of `group` expires `seconds` from now in `loop`; a
    // timer armed before is cancelled.
    void arm(QXLWorkerGroup* group, const QXLEventLoopSP& loop, unsigned long long serial, int seconds);
    void cancel();
    explicit operator bool() const { return m_timer != nullptr; }

private:
    QXLWorkerGroup* m_group = nullptr;
    boost::intrusive_ptr<Timer> m_timer;
};

// A request of the pool, from its arrival until it is done, has expired
// waiting or its worker is lost. Moved, never copied: it owns its messages
// and its timer; erasing it frees them and takes the timer out of the loop.
struct QXLWorkerGroup::Pending {
    unsigned long long serial = 0;
    std::string id;
    // What an error answer and a report need of the request.
    auto_destroy<QXLMessage> stub;
    // The request itself while it waits for a worker; empty once sent.
    auto_destroy<QXLMessage> message;
    unsigned worker = 0;
    bool wantReply = false;
    bool answered = false;  // the requester had its error answer already
    ReceiptClock::time_point received;  // when the director took it
    RequestTimer timer;
};

// The director's handler of one worker's pipe. The group forgets it before
// it lets go of the worker; what arrives then is dropped.
class QXLWorkerGroup::Link : public QXLTaskHandlerPrototype {
public:
    Link(QXLWorkerGroup* group, unsigned key) : m_group(group), m_key(key) {}
    void handle(QXLMessage* message) override {
        auto_destroy<QXLMessage> held(message);
        if (m_group) m_group->fromWorker(m_key, std::move(held));
    }
    void connectionLost(int) override {
        if (m_group) m_group->workerLost(m_key);
    }
    void forget() { m_group = nullptr; }

private:
    QXLWorkerGroup* m_group;
    unsigned m_key;
};

}  // namespace QXL
