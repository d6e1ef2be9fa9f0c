// QXLWorkerGroup, the director side: requests routed to the pool wait in
// arrival order for a free worker, answers go back to the worker that
// asked, events go to the subscribed workers, time-outs answer for the
// worker, and what a worker sends goes on to the director.
#include <algorithm>
#include <memory>
#include <string>

#include "qxl/director.h"
#include "qxl/op_errors.h"
#include "qxl/request_receipt.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "worker_control.h"
#include "worker_group_internal.h"

namespace QXL {

namespace {

using workers::controlMessage;
using workers::firstTarget;
using workers::kTypeLastForRequest;
using workers::receiptMessage;
using workers::wantsReply;

// A message holding only what an error answer and a report need of a
// request: protocol, id, origin, targets, type and time-out.
auto_destroy<QXLMessage> requestStub(const QXLMessage& request) {
    // The const_cast is there only to call newInstance; the request itself is just read.
    auto_destroy<QXLMessage> stub(const_cast<QXLMessage&>(request).newInstance());
    // On failure the stub is empty, and answerError, which needs one, then returns without an
    // answer or a report.
    if (!stub || stub->create("packet") != 0) return auto_destroy<QXLMessage>();
    std::string id;
    if (request.getID(id) == 0) stub->setID(id);
    std::string origin = request.getOrigin();
    if (!origin.empty()) stub->setOrigin(origin);
    for (const std::string& target : getMessageTargets(request)) stub->addTarget(target);
    int value = 0;
    if (request.getType(value) == 0) stub->setType(value);
    if (request.getTimeout(value) == 0) stub->setTimeout(value);
    return stub;
}

}  // namespace

// Takes over the message and sorts it into one of three paths: an event for a known name, an
// answer to a worker's question, or a request to queue. False means it was not taken: it was null
// or the group is stopping.
bool QXLWorkerGroup::submit(QXLMessagePtr message) {
    if (!message) return false;
    if (m_stopping) return false;
    if (!wantsReply(*message)) {
        const std::string name = firstTarget(*message);
        // workerSubscription adds names to m_known and leaves them there on unsubscribing, so an
        // event whose last subscriber has gone still ends in deliverEvent instead of being queued
        // as a request.
        if (!name.empty() && m_known.count(name) != 0) {
            deliverEvent(name, std::move(message));
            return true;
        }
    }
    std::string id;
    message->getID(id);
    // Only an answer (it wants none itself) can be the reply to what a
    // worker asked; a request with the same id is a request.
    if (!id.empty() && !wantsReply(*message)) {
        auto out = m_outgoing.find(id);
        if (out != m_outgoing.end()) {
            // The key is copied out before the erase, which invalidates the iterator. The entry
            // goes because a question is answered once.
            unsigned key = out->second;
            m_outgoing.erase(out);
            Worker* worker = findWorker(key);
            // The worker that asked may be gone; then nobody waits for this.
            if (worker && worker->pipe && !worker->lost) worker->pipe->sendMessage(message.release());
            return true;
        }
    }

    Pending pending;
    // Its time runs from now, however long it waits for a worker.
    pending.received = ReceiptClock::now();
    // Counted up before use, as 0 in a worker's busy field means that it is idle.
    pending.serial = ++m_nextSerial;
    pending.id = id;
    // Made while the message is still here: dispatch gives the message away, but a time-out may
    // have to be answered long after that.
    pending.stub = requestStub(*message);
    pending.wantReply = wantsReply(*message);
    int timeout = 0;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (pending.wantReply && message->getTimeout(timeout) == 0 && timeout > 0 && director &&
        director->getEventLoop()) {
        // The timer is given the serial, not the address of this local object, which is moved into
        // m_pending below.
        pending.timer.arm(this, director->getEventLoop(), pending.serial, timeout);
    }
    pending.message = std::move(message);
    // Kept apart because pending is moved from before the queue needs the number.
    const unsigned long long serial = pending.serial;
    m_pending.emplace(serial, std::move(pending));
    m_queue.push_back(serial);
    pump();
    return true;
}

// Returns the first idle worker in the order of m_workers, or null when each one is busy, lost or
// without a pipe.
QXLWorkerGroup::Worker* QXLWorkerGroup::freeWorker() {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.lost && w.pipe && w.busy == 0) return &w;
    }
    return nullptr;
}

// Lost workers that still hold a request count too, unlike in subscriberCount.
size_t QXLWorkerGroup::busyCount() const {
    size_t n = 0;
    for (auto& entry : m_workers)
        if (entry.second.busy != 0) ++n;
    return n;
}

// Hands out requests, oldest first, until the queue or the idle workers run out. submit calls it
// for a new request and finish for a worker that has become free.
void QXLWorkerGroup::pump() {
    while (!m_queue.empty() && !m_stopping) {
        Worker* worker = freeWorker();
        if (!worker) {
            // The request stays at the front of the queue, so arrival order holds when a later
            // pump finds a worker.
            scheduleGrowth();
            return;
        }
        unsigned long long serial = m_queue.front();
        // Taken off before the dispatch, so that nothing run by its writes can find the same
        // serial queued again.
        m_queue.pop_front();
        auto it = m_pending.find(serial);
        if (it == m_pending.end()) continue;
        dispatch(*worker, it->second);
    }
}

void QXLWorkerGroup::dispatch(Worker& worker, Pending& pending) {
    // Both links are set before anything is written: busy keeps freeWorker from choosing this
    // worker again, and pending.worker tells finish whom to free and expire that the request has
    // left the queue.
    worker.busy = pending.serial;
    pending.worker = worker.key;
    // An own reference keeps the pipe alive through both writes.
    QXLEventLoopPipeSP pipe = worker.pipe;
    // When the request arrived goes ahead of it, apart: marking the request
    // itself would decode and encode it again only for that.
    if (pending.wantReply) {
        if (auto_destroy<QXLMessage> receipt = receiptMessage(pending.id, pending.received))
            pipe->sendMessage(receipt.release());
    }
    // A failed write ends the pipe: workerLost answers the request.
    pipe->sendMessage(pending.message.release());
}

void QXLWorkerGroup::flushControl(Worker& worker) {
    std::vector<auto_destroy<QXLMessage> > control;
    // The list is emptied first, so a message added during the sends goes into a new list and does
    // not disturb the loop.
    control.swap(worker.control);
    QXLEventLoopPipeSP pipe = worker.pipe;
    // What is not sent (the worker was lost on the way) is dropped.
    for (auto_destroy<QXLMessage>& message : control)
        if (pipe && !worker.lost) pipe->sendMessage(message.release());
}

// Sorts what a worker sent by its first target: control messages are used up here, everything else
// goes on through the owner. A message from a worker no longer known is dropped.
void QXLWorkerGroup::fromWorker(unsigned key, auto_destroy<QXLMessage> message) {
    if (!message) return;
    Worker* worker = findWorker(key);
    if (!worker) return;
    std::string id;
    message->getID(id);
    const std::string target = firstTarget(*message);
    if (target == QXL_POOL_DONE) {
        if (worker->busy != 0) {
            auto it = m_pending.find(worker->busy);
            // The id must be that of the request being served: while the worker serves "a", a
            // "#done" for "b" frees nothing.
            if (it != m_pending.end() && it->second.id == id) finish(worker->busy);
        }
        return;
    }
    if (target == QXL_POOL_SUBSCRIBE || target == QXL_POOL_UNSUBSCRIBE) {
        std::string name;
        std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
        if (it && it->getValue(name, std::string("/data/name")) == 0 && !name.empty())
            workerSubscription(*worker, name, target == QXL_POOL_SUBSCRIBE);
        return;
    }
    if (target == QXL_POOL_TIMEOUT) {
        int seconds = 0;
        std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
        if (it && it->getValue(seconds, std::string("/data/seconds")) == 0) workerTimeout(*worker, id, seconds);
        return;
    }
    int type = 0;
    if (message->getType(type) == 0 && (type & kTypeLastForRequest) != 0) {
        // The worker's last message for the request it serves: passed on,
        // then the request is done as with "#done".
        message->setType(type & ~kTypeLastForRequest);
        // Read before the message is passed on, since that call can change the workers and the
        // pending requests. Afterwards only the serial and the key are used, and the request is
        // looked up afresh.
        const unsigned long long serial = worker->busy;
        m_owner.handleIncoming(message.release());
        auto it = m_pending.find(serial);
        if (serial != 0 && it != m_pending.end() && it->second.id == id && it->second.worker == key) finish(serial);
        return;
    }
    // Lets submit find the worker when the answer with this id comes. If two workers use the same
    // id, the later one gets the answer.
    if (!id.empty() && (type & QXL_TYPE_WANT_REPLY) != 0) m_outgoing[id] = key;
    m_owner.handleIncoming(message.release());
}

// Keeps the worker's own set of names and the group's entry in the director's table in step.
// Unsubscribing from a name the worker does not hold changes nothing.
void QXLWorkerGroup::workerSubscription(Worker& worker, const std::string& name, bool subscribed) {
    if (worker.lost) return;
    if (subscribed) {
        worker.names.insert(name);
        m_known.insert(name);
        enterName(name);
    } else if (worker.names.erase(name) != 0) {
        leaveName(name);
    }
}

size_t QXLWorkerGroup::subscriberCount(const std::string& name) const {
    size_t n = 0;
    for (auto& entry : m_workers)
        if (!entry.second.lost && entry.second.pipe && entry.second.names.count(name) != 0) ++n;
    return n;
}

// The group has one entry per name however many workers subscribe: when three take "x", the first
// makes the entry and the other two stop at m_entered.
void QXLWorkerGroup::enterName(const std::string& name) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || m_stopping || m_entered.count(name) != 0) return;
    m_entered.insert(name);
    director->getSubscribers().insert(std::make_pair(name, QXLAccesserSP(&m_owner)));
}

void QXLWorkerGroup::leaveName(const std::string& name) {
    // The order counts: the name is taken out of m_entered only once no live worker holds it.
    if (subscriberCount(name) != 0 || m_entered.erase(name) == 0) return;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director) return;
    QXLDirectorPrototype::subscribers_t& table = director->getSubscribers();
    // Other accessers can be subscribed under the same name, so only the entries that point to
    // this owner are removed.
    auto range = table.equal_range(name);
    for (auto it = range.first; it != range.second;) {
        if (it->second.get() == &m_owner) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

void QXLWorkerGroup::leaveAllNames() {
    // Cleared first, because leaveName keeps a name as long as a worker holds it.
    for (auto& entry : m_workers) entry.second.names.clear();
    // A copy, since leaveName erases from m_entered during the loop.
    std::set<std::string> entered = m_entered;
    for (const std::string& name : entered) leaveName(name);
}

void QXLWorkerGroup::deliverEvent(const std::string& name, auto_destroy<QXLMessage> message) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    // The director's own operators report to the director, not to the
    // workers; what reaches them comes from outside (the agent).
    if (director && director->isLocalName(message->getOrigin())) return;
    // The pipes are collected before the first send, as a failed write can change m_workers under
    // the loop.
    std::vector<QXLEventLoopPipeSP> pipes;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.lost && w.pipe && w.names.count(name) != 0) pipes.push_back(w.pipe);
    }
    // A write that fails ends that worker's pipe (workerLost) and touches
    // no other.
    for (size_t i = 0; i < pipes.size(); ++i) {
        // The last subscriber gets the message itself and the others copies: three pipes take two
        // copies. With no subscriber the message is dropped on return.
        QXLMessage* out = i + 1 == pipes.size() ? message.release() : message->copy(false);
        if (out) pipes[i]->sendMessage(out);
    }
}

void QXLWorkerGroup::workerTimeout(Worker& worker, const std::string& id, int seconds) {
    if (seconds <= 0 || worker.busy == 0) return;
    auto it = m_pending.find(worker.busy);
    if (it == m_pending.end()) return;
    Pending& pending = it->second;
    QXLDirectorPrototype* director = m_owner.getDirector();
    // An empty id stands for whatever the worker is serving; any other must match it, so a late
    // report cannot extend the next request.
    if ((!id.empty() && pending.id != id) || !pending.timer || !director || !director->getEventLoop()) return;
    // The new time counts from now and replaces the old: a request with 30 seconds that reports 60
    // after 20 seconds runs out at 80.
    pending.timer.arm(this, director->getEventLoop(), pending.serial, seconds);
}

// Ends a request and frees its worker. A serial already gone is ignored, so a repeated end does no
// harm.
void QXLWorkerGroup::finish(unsigned long long serial) {
    auto it = m_pending.find(serial);
    if (it == m_pending.end()) return;
    const unsigned key = it->second.worker;
    m_pending.erase(it);
    if (Worker* worker = findWorker(key)) {
        if (worker->busy == serial) worker->busy = 0;
        // Control messages held back during the request go out before pump can give the worker its
        // next one, which therefore runs with the new settings.
        flushControl(*worker);
    }
    pump();
}

void QXLWorkerGroup::RequestTimer::arm(QXLWorkerGroup* group, const QXLEventLoopSP& loop, unsigned long long serial,
                                       int seconds) {
    // Re-arming first removes the old timer, so a request has at most one in the loop.
    cancel();
    m_group = group;
    m_timer = new Timer(group, serial);
    m_timer->set(seconds, 0);
    loop->addHandler(m_timer);
}

void QXLWorkerGroup::RequestTimer::cancel() {
    if (!m_timer) return;
    // m_group is set wherever m_timer is, so it can be used below once m_timer is known to be
    // there.
    m_timer->forget();
    // Out of the director's loop, while the director has one.
    if (QXLDirectorPrototype* director = m_group->m_owner.getDirector())
        if (director->getEventLoop()) director->getEventLoop()->delHandler(m_timer);
    m_timer.reset();
}

// Answers for a request whose time ran out. One already with a worker stays in m_pending and the
// worker stays busy, since it is still working on it; finish removes it later.
void QXLWorkerGroup::expire(unsigned long long serial) {
    auto it = m_pending.find(serial);
    if (it == m_pending.end()) return;
    Pending& pending = it->second;
    pending.timer.cancel();
    // Copied, like wantReply below, because the erase further down may destroy pending.
    auto_destroy<QXLMessage> stub(pending.stub ? pending.stub->copy(false) : nullptr);
    const bool wantReply = pending.wantReply && !pending.answered;
    pending.answered = true;
    if (pending.worker == 0) {
        // Still waiting for a worker: it never will.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), serial), m_queue.end());
        m_pending.erase(it);
    }
    const QXLErrorMap& errors = QXLErrors::table();
    // Comes last, when the group's own state is settled, as it calls into the director.
    answerError(std::move(stub), wantReply, QXLErrors::TIMEOUT, formatErrorWithCode(errors, QXLErrors::TIMEOUT), 5);
}

void QXLWorkerGroup::answerError(auto_destroy<QXLMessage> stub, bool wantReply, int code, const std::string& text,
                                 int notifyCode) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!stub || !director) return;
    // Holds the director through both calls below.
    QXLDirectorSP keep(director);
    if (wantReply) {
        if (QXLMessagePtr reply = makeErrorReply(*stub, m_owner.getID(), code, text))
            director->handleIncoming(reply.release(), QXLAccesserSP());
    }
    // The report is made whether or not a reply was wanted, and after the reply, which is built
    // from the stub given away here.
    director->notify(stub.release(), notifyCode, m_owner.getID());
}

int QXLWorkerGroup::configure(const QXLMessage* settings) {
    // Null clears the stored settings and sends the running workers nothing.
    m_settings.reset(settings ? settings->copy(false) : nullptr);
    if (!m_settings) return 0;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.lost || !w.pipe) continue;
        // Each worker gets its own copy, so the control target is never set on the stored
        // settings.
        auto_destroy<QXLMessage> copy(m_settings->copy(false));
        if (!copy) continue;
        copy->setTarget(QXL_POOL_CONFIGURE);
        if (w.busy != 0) {
            // Waits until finish flushes it, so settings do not change in the middle of a request.
            // Several sent meanwhile arrive in order.
            w.control.push_back(std::move(copy));
        } else {
            w.pipe->sendMessage(copy.release());
        }
    }
    return 0;
}

// Tells each live worker that a client has gone, subscribed or not. Busy workers hear of it after
// their request, as with new settings.
void QXLWorkerGroup::clientDisconnected(const std::string& name) {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.lost || !w.pipe) continue;
        auto_destroy<QXLMessage> notice = controlMessage(QXL_POOL_DISCONNECT, std::string(), "name", name);
        if (!notice) continue;
        if (w.busy != 0) {
            w.control.push_back(std::move(notice));
        } else {
            w.pipe->sendMessage(notice.release());
        }
    }
}

}  // namespace QXL
