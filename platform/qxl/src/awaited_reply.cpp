// Replies awaited in an event loop: the post, its time-out, and replies a
// blocking read met first.
#include "qxl/awaited_reply.h"

#include "sdk/auto_destroy.h"

namespace QXL {

namespace {

const int kDefaultSeconds = 60;

// One awaited reply. The pipe routes the reply, or the connection's end, to
// it; the loop fires its time-out. Whichever comes first tells the handler;
// what comes after finds nobody to tell.
class AwaitedReply : public QXLTaskHandlerPrototype, public QXLTimeoutHandlerPrototype {
public:
    AwaitedReply(const QXLEventLoopPipeSP& pipe, const std::string& id, const QXLReplyHandlerSP& handler)
        : m_pipe(pipe), m_id(id), m_handler(handler) {}

    void handle(QXLMessage* message) override {
        auto_destroy<QXLMessage> reply(message);
        QXLReplyHandlerSP handler = take();
        if (!handler) return;
        if (!reply.get()) {
            handler->replyMissing(QXL_OUTCOME_BROKEN);
            return;
        }
        handler->replyArrived(reply.release());
    }

    void connectionLost(int code) override {
        QXLReplyHandlerSP handler = take();
        if (handler) handler->replyMissing(code != 0 ? code : QXL_OUTCOME_CLOSED);
    }

    void timeoutEvent() override {
        if (!m_handler) return;
        // A reply that a blocking read already took from the pipe is on its
        // way here (QXLDeferAwaitedReply): it came in time and wins.
        QXLEventLoopPipeSP pipe = m_pipe;
        if (pipe && pipe->forgetMsg(m_id, 0) != 0) return;
        QXLReplyHandlerSP handler = take();
        if (handler) handler->replyMissing(QXL_OUTCOME_TIMEOUT);
    }

    // Arms the time-out in the pipe's loop, unless the request has ended
    // already.
    void arm(int seconds) {
        QXLEventLoopSP loop = m_pipe ? m_pipe->getEventLoop() : QXLEventLoopSP();
        if (!m_handler || !loop) return;
        // The loop's timers count whole seconds: one more lets the full
        // time-out pass before it fires.
        set(seconds + 1, 0);
        m_loop = loop;
        loop->addHandler(boost::intrusive_ptr<QXLTimeoutHandlerPrototype>(this));
    }

    bool ended() const { return !m_handler; }
    // Forgets the handler without telling it.
    void abandon() { take(); }

private:
    // The handler, once; the timer and the pipe are let go.
    QXLReplyHandlerSP take() {
        boost::intrusive_ptr<AwaitedReply> keep(this);
        QXLReplyHandlerSP handler;
        handler.swap(m_handler);
        QXLEventLoopSP loop;
        loop.swap(m_loop);
        if (loop) loop->delHandler(static_cast<QXLTimeoutHandlerPrototype*>(this));
        m_pipe.reset();
        return handler;
    }

    QXLEventLoopPipeSP m_pipe;
    QXLEventLoopSP m_loop;  // set while the time-out is armed
    std::string m_id;
    QXLReplyHandlerSP m_handler;
};

// A reply handed to the handler that awaited it in the loop's next turn.
class LaterDelivery : public QXLTimeoutHandlerPrototype {
public:
    LaterDelivery(const QXLTaskHandlerSP& handler, QXLMessage* message) : m_handler(handler), m_message(message) {}
    ~LaterDelivery() override { ifDestroy(m_message); }

    void timeoutEvent() override {
        QXLTaskHandlerSP handler;
        handler.swap(m_handler);
        QXLMessage* message = m_message;
        m_message = nullptr;
        if (handler) {
            handler->handle(message);
        } else {
            ifDestroy(message);
        }
    }

private:
    QXLTaskHandlerSP m_handler;
    QXLMessage* m_message;
};

}  // namespace

int QXLPostAwaitingReply(const QXLEventLoopPipeSP& pipe, QXLMessage* message, const std::string& id, int seconds,
                         const QXLReplyHandlerSP& handler) {
    auto_destroy<QXLMessage> held(message);
    if (!held.get() || !pipe || !pipe->getEventLoop() || !handler || id.empty()) return -1;
    boost::intrusive_ptr<AwaitedReply> awaited(new AwaitedReply(pipe, id, handler));
    if (pipe->post(held.release(), QXLTaskHandlerSP(awaited), &id, true) != 0) {
        // A write that broke the connection has told the handler already:
        // that is its outcome.
        if (awaited->ended()) return 0;
        awaited->abandon();
        return -1;
    }
    awaited->arm(seconds > 0 ? seconds : kDefaultSeconds);
    return 0;
}

bool QXLDeferAwaitedReply(QXLEventLoopPipePrototype& pipe, QXLMessage* message) {
    if (!message) return false;
    QXLEventLoopSP loop = pipe.getEventLoop();
    if (!loop) return false;
    QXLTaskHandlerSP handler = pipe.takeAwaitingHandler(*message);
    if (!handler) return false;
    loop->addHandler(new LaterDelivery(handler, message));
    return true;
}

}  // namespace QXL
