// Message transports.
//
// QXLTransportPrototype routes the messages that arrive on one connection:
//   1. a message whose id is awaited by a post(..., wantReply = true) goes
//      to the handler given with that post (oldest first when one id is
//      awaited twice); the entry stays registered while that handler runs,
//      so that forgetMsg(id, 0) called from inside it answers 0, and goes
//      when the handler returns;
//   2. otherwise, a message one of whose targets (header field "target",
//      every one of them in order, addTarget included) equals a subscription
//      name goes to that subscription's handler: an event names its
//      subscription by being addressed to it;
//   3. otherwise it goes to the default handler (setDefaultHandler), and
//      without one to defaultHandler(message), which frees it.
// When the connection ends, every handler known to the transport (awaiting
// replies, subscriptions, the default one) is told connectionLost once with
// the outcome code, and the transport forgets them all.
//
// A transport whose subscriptions must be known beyond it (a worker's pipe
// to its director: the director only sends a worker the events it asked
// for) has a subscription listener: it hears of every name that gains its
// first handler or loses its handler, and may refuse a new one. Transports
// without a listener route their subscriptions for themselves alone.
//
// QXLPipePrototype adds what every wire has; QXLBufferedPipePrototype the
// byte queues and the framing: each message travels as its own protocol
// writes it (a binary frame, or XML text ended by its NUL); the reader finds
// the protocol of each message with QXLMsgFactory::findByFormat and cuts it
// with QXLBinary::frameLength or the factory's messageLength. Bytes that can
// never begin a message, a message longer than the maximum size, or a
// message its protocol cannot parse end the connection (QXL_OUTCOME_BROKEN).
//
// Locking: each transport has one recursive lock; its public operations take
// it, and message handlers are called with it held, on the thread that reads
// (the event loop's); connectionLost is called without it. Handlers may call
// back into the pipe, and may drop the last pointer to it.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/handlers.h"
#include "qxl/input_budget.h"
#include "sdk/lock.h"
#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

typedef boost::intrusive_ptr<QXLTaskHandlerPrototype> QXLTaskHandlerSP;

// Hears of the names a transport subscribes and unsubscribes (see above).
// Called on the thread that subscribes, without the transport's lock.
class QXLSubscriptionListener : public virtual QXLRefCounter {
public:
    // A name got its first handler; non-zero refuses it (the subscription
    // is taken back and subscribe answers -1).
    virtual int subscribed(const std::string& name) = 0;
    // A name lost its handler through unsubscribe.
    virtual void unsubscribed(const std::string& name) = 0;
    ~QXLSubscriptionListener() override {}
};
typedef boost::intrusive_ptr<QXLSubscriptionListener> QXLSubscriptionListenerSP;

// Largest message a pipe reads unless told otherwise (the binary protocol's
// largest frame; XML text is held to the same bound).
constexpr size_t QXL_PIPE_MAX_MESSAGE = 64u * 1024u * 1024u;

// Every target of a message, in order (empty when it has none).
std::vector<std::string> getMessageTargets(const QXLMessage& message);

class QXLTransportPrototype : public virtual QXLRefCounter {
public:
    QXLTransportPrototype();
    ~QXLTransportPrototype() override;

    // Sends a message; the transport takes it over in every case. With
    // wantReply the message gets the reply-wanted type bit and the reply with
    // its id is routed to `handler`. The id: `*id` when given (an empty one
    // is refused when a reply is wanted: nothing could be matched), else the
    // message's own, else a new one (generateID), written into the message.
    // 0 when the message was sent (or queued for sending), -1 otherwise.
    int post(QXLMessage* message, const QXLTaskHandlerSP& handler, const std::string* id, bool wantReply);
    // Stops waiting for the reply with that id (the oldest post of it). 0
    // when a post was waiting, -1 otherwise. A non-zero `code` is handed to
    // that handler's connectionLost (a QXL_OUTCOME_* value).
    int forgetMsg(const std::string& id, int code);
    // Forgets every awaited reply (each handler is told `code` when it is
    // not 0); the number forgotten.
    int forgetAll(int code);
    // Routes messages addressed to `name` to the handler (replacing the
    // handler subscribed under that name). 0, -1 for an empty name or no
    // handler, or when the subscription listener refuses a new name.
    int subscribe(const std::string& name, const QXLTaskHandlerSP& handler);
    // 0 when a subscription of that name (and that handler, when one is
    // given) was removed, -1 otherwise.
    int unsubscribe(const std::string& name, const QXLTaskHandlerSP& handler = QXLTaskHandlerSP());
    // Whether a handler is subscribed under `name`.
    bool isSubscribed(const std::string& name) const;
    // Hands a message that wants no reply and is addressed to a subscribed
    // name to that subscription's handler (taken over: true); false, the
    // message untouched, for anything else. A blocking read uses it so that
    // what the agent pushes while a caller waits for its answer still
    // reaches the subscriber.
    bool deliverToSubscription(QXLMessage* message);
    // For a blocking read that met a reply (a message wanting none) which a
    // post(..., wantReply) awaits: that post stops waiting and its handler
    // is answered, for the caller to hand the message to later. Null, and
    // nothing changed, when no post awaits the message's id.
    QXLTaskHandlerSP takeAwaitingHandler(const QXLMessage& message);
    // The listener told of subscriptions from now on; null: none.
    void setSubscriptionListener(const QXLSubscriptionListenerSP& listener);
    // The handler of every message not taken otherwise; null: none.
    void setDefaultHandler(const QXLTaskHandlerSP& handler);
    QXLTaskHandlerSP getDefaultHandler() const;

    // Puts one message on the wire (taken over in every case); 0 or -1.
    virtual int sendMessage(QXLMessage* message) = 0;

    size_t pendingCount() const;

protected:
    // Routes one message read from the wire (see above).
    void dispatchIncoming(QXLMessagePtr message);
    // The handler subscribed under the first of the message's targets that
    // has one; null when none. The caller holds the transport's lock.
    QXLTaskHandlerSP subscriptionFor(const QXLMessage& message) const;
    // Messages that no handler takes; frees them.
    virtual void defaultHandler(QXLMessagePtr message);
    // Tells every known handler that the connection ended and forgets them.
    void notifyConnectionLost(int code);

    mutable QXLLock m_lock;

private:
    struct Pending {
        unsigned long long serial;
        QXLTaskHandlerSP handler;
    };
    void removePending(const std::string& id, unsigned long long serial);

    std::map<std::string, std::deque<Pending> > m_pending;
    std::map<std::string, QXLTaskHandlerSP> m_subscriptions;
    QXLSubscriptionListenerSP m_subscriptionListener;
    QXLTaskHandlerSP m_default;
    unsigned long long m_nextSerial;
};

class QXLPipePrototype : public QXLTransportPrototype {
public:
    virtual bool isConnected() const { return true; }
    // Raw (unframed) transfers; not offered by the pipes of this library.
    virtual int startRawRead() { return -1; }
    virtual int startRawWrite() { return -1; }
    // Ends the connection now.
    virtual void forceClose() {}
    // Bytes wait in the write queue: arrange for them to be written.
    virtual void notifyWriteReady() {}
    // The class name of the pipe ("NamedPipe", "TCP", "SSL", "SSH", ...).
    virtual std::string getPipeType() const = 0;

protected:
    void defaultHandler(QXLMessagePtr message) override;
};

// Milliseconds of the monotonic clock that pipes stamp their activity with.
long long monotonicMs();

class QXLBufferedPipePrototype : public QXLPipePrototype {
public:
    QXLBufferedPipePrototype();
    ~QXLBufferedPipePrototype() override;

    // While reading is stopped the pipe reads nothing from its peer and
    // dispatches nothing; what is buffered waits.
    virtual void stopReading();
    virtual void startReading();
    bool isReadingStopped() const { return m_readingStopped; }

    // Called when the write queue has drained.
    virtual void writeComplete() {}

    void setMaxMessageSize(size_t bytes) { m_maxMessage = bytes; }
    size_t getMaxMessageSize() const { return m_maxMessage; }

    // Bytes waiting to be written, read but not yet cut into messages.
    size_t queuedOutput() const;
    size_t bufferedInput() const;

    // The group whose bytes read and not yet cut into messages are bounded
    // together (see input_budget.h); null: none. A read that takes the
    // group past its bound fails (ENOBUFS) when this pipe holds the most.
    void setInputBudget(const QXLInputBudgetSP& budget);

    // For the owner's time-outs, in milliseconds of monotonicMs():
    // when the last byte was read or written (when the pipe was made, before
    // any), and since when an unfinished message waits in the read buffer
    // (0: none does).
    long long lastActivityMs() const;
    long long partialSinceMs() const;

    // In a process just forked: frees what every pipe of this process holds
    // in its byte queues. The copies of the parent's pipes are never read or
    // written here, and a worker forked while large requests wait would
    // otherwise keep them for its whole life.
    static void releaseAllBuffersAfterFork();

protected:
    // Serialises the message (its own protocol) onto the write queue and
    // frees it; 0, or -1 (errno EINVAL) when it cannot be serialised.
    int queueOutput(QXLMessagePtr message);
    // Cuts the next message off the read buffer: 1 with *out set, 0 when
    // more bytes are needed, -1 (errno EBADMSG or EMSGSIZE, text in *why)
    // when the bytes can never become a message.
    int cutMessage(QXLMessage** out, std::string* why);
    void appendInput(const char* data, size_t length);
    // How many bytes the next read should take at most: what the long
    // binary frame being read still lacks (so that its buffer holds it
    // alone), SIZE_MAX otherwise.
    size_t inputWanted() const;
    // After a read: whether the input budget leaves this pipe its bytes
    // (see setInputBudget); true without a budget.
    bool withinInputBudget();
    // The front of the write queue: bytes to write next, as many as the
    // first of its blocks holds (0 only when the queue is empty).
    const char* outputData() const;
    size_t outputLength() const;
    void consumeOutput(size_t n);
    void clearBuffers();
    // The read buffer's unconsumed bytes, handed over and cleared.
    std::string takeInput();

    bool m_readingStopped;

private:
    // Drops the consumed front of the read buffer once it is empty or
    // mostly consumed, and gives back memory a long message left behind;
    // tells the input budget what is held now.
    void inputConsumed();
    // The length of the long binary frame that the unread input begins
    // with, once its header is in; 0 for anything else.
    size_t largeFrameLength() const;
    void reserveForFrame();
    void reportInput();

    std::string m_in;
    size_t m_inPos;
    // The write queue: small frames share a block, a large frame is its
    // own block as serialisation made it (never copied); the first block
    // is written from m_outPos on.
    struct OutBlock {
        char* bytes = nullptr;  // malloc'd
        size_t size = 0;
        size_t capacity = 0;
    };
    void appendOutput(char* bytes, size_t length);
    void dropFrontBlock();
    std::deque<OutBlock> m_out;
    size_t m_outPos;
    size_t m_outTotal;
    size_t m_maxMessage;
    long long m_lastActivityMs;
    long long m_partialSinceMs;
    QXLInputBudgetSP m_budget;
};

}  // namespace QXL
