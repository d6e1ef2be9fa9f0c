// Accessers: what carries messages to operator instances and back.
//
// QXLAccesserPrototype is the interface with the framework's defaults.
// Every accesser serves one operator (the one it was made over) and hands
// what arrives to that operator, unless a director adopted it (setDirector):
// in the director's process an accesser stands for operators that run
// elsewhere, and what arrives through it goes to the director.
//
// QXLAccesserSinglePrototype serves one operator instance. In the director's
// process (once the director has adopted it, setDirector) opStart forks one
// worker process for it, exactly like a pool of one (accesser_pool.h).
//
// QXLAccesserOncePrototype serves one operator over one connection (a pipe):
//   - (read handle, write handle, operator, default time-out): a connection
//     already made (a web-server client of the director, an agent
//     connection). The pipe joins the operator's event loop when it has one,
//     else it is used blocking (send writes at once, receive blocks).
//   - (operator, factory, flag): an operator that runs in the director's
//     own process (the agent link "servconn"). opStart, called by the
//     director, joins the two over a socket pair: this accesser becomes the
//     director's end (what the operator sends reaches the director with this
//     accesser as sender), and the operator gets a new once-accesser over the
//     other end as its own (what the director sends through this one reaches
//     the operator's handleIncoming with that accesser as sender).
// The flag says whether reconfigure() hands the director's settings to the
// served operator (false for the agent link and for clients).
#pragma once

#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/handle.h"
#include "qxl/io_pipe.h"
#include "qxl/operator.h"
#include "qxl/pipe.h"
#include "sdk/access.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLOpFactory;
class QXLDirectorPrototype;
class QXLWorkerGroup;
typedef boost::intrusive_ptr<QXLOpFactory> QXLOpFactorySP;
typedef boost::intrusive_ptr<QXLTransportPrototype> QXLTransportSP;

class QXLAccesserPrototype : public virtual QXLRefCounter {
public:
    QXLAccesserPrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory);
    ~QXLAccesserPrototype() override;

    // A message arrived (taken over): the adopting director's
    // handleIncoming, else the operator's, with this accesser as sender;
    // dropped when there is neither.
    virtual void handleIncoming(QXLMessage* message);
    // Hands a message over (taken over in every case); `timeout` in seconds,
    // -1 for the accesser's default. The base has nowhere to send: false.
    virtual bool send(QXLMessage* message, int timeout);
    // The next message from the peer (the caller owns it); none here.
    virtual QXLMessage* receive();
    // receive(), waiting at most `ms` milliseconds where the accesser
    // waits at all (ms <= 0: as receive()); the base waits as receive().
    virtual QXLMessage* receiveWithin(int ms);
    // Sends what waits for a free instance; 0.
    virtual int unqueue();
    // A transport can take a message again: unqueue().
    virtual void transportReady(const QXLTransportSP& transport);
    virtual int init();
    // The transport's connection ended: disconnect(this) of the director,
    // else of the operator.
    virtual void disconnect(const QXLTransportSP& transport);
    // Starts serving (the director calls it from runOperators); 0 here.
    virtual int opStart();
    virtual void handleFinish(const std::string& id);
    virtual int cancel(const std::string& id);
    // The factory's id; "" without a factory.
    virtual const std::string& getID() const;
    // The base keeps no name of its own: nothing.
    virtual void setID(const std::string& id);
    virtual void handleTimeout(const std::string& id);
    // Hands the director's current configuration message to what this
    // accesser serves; reconfigure(true) here.
    virtual int reconfigure();
    virtual int getState() const;
    // The transport messages to the peer travel on; empty here.
    virtual QXLTransportSP getFreeTransport();
    // Stops serving: drops the operator and every transport (breaks the
    // reference cycles between operator and accesser).
    virtual void terminate();
    // Whether the director tells this accesser that a client went away, and
    // whether this accesser passes such news on.
    virtual bool wantDisconnects() const;
    virtual bool sendDisconnects() const;
    virtual int stopReading();
    virtual int startReading();
    virtual void rememberMessage(const QXLMessage& message, const QXLTransportSP& transport);
    virtual void forgetMessage(const std::string& id);
    virtual void disconnectMessages(const QXLTransportSP& transport);
    virtual int getTimeoutLimit() const;
    virtual int recalculatePriority(int a, int b);
    virtual void timeoutEvent();

    // With `apply`: the director's current configuration message becomes the
    // configuration of the served operator(s) (setConfiguration, then
    // reconfigure()); the answer is the operator's. Without: 0, nothing.
    int reconfigure(bool apply);

    // A client of the director went away (broadcastDisconnect); nothing
    // here, pools tell their workers.
    virtual void clientDisconnected(const std::string& name);
    // The operator this accesser serves says that the request `id` (empty:
    // the one it serves now) may take `seconds` more seconds. Only a
    // worker's accesser has someone to tell (its group in the director,
    // worker_group.h): 0 when told, -1 when that failed. Elsewhere nobody
    // holds a timer for the request: 0, nothing sent.
    virtual int reportTimeout(const std::string& id, int seconds);
    // In a process just forked from the director: closes the descriptors
    // this accesser holds, without touching anything the director's process
    // still uses (no handler is told, nothing leaves the event loop).
    virtual void closeAfterFork();

    const QXLOperatorSP& getOperator() const { return m_operator; }
    const QXLOpFactorySP& getFactory() const { return m_factory; }
    // The director that adopted this accesser (not owned; the director
    // outlives the accessers in its tables).
    void setDirector(QXLDirectorPrototype* director) { m_director = director; }
    QXLDirectorPrototype* getDirector() const { return m_director; }

protected:
    QXLOperatorSP m_operator;
    QXLOpFactorySP m_factory;
    QXLDirectorPrototype* m_director;
};

class QXLAccesserSinglePrototype : public QXLAccesserPrototype {
public:
    QXLAccesserSinglePrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory);
    ~QXLAccesserSinglePrototype() override;

    // In the director: forks the one worker. 0, or -1 when it cannot start.
    int opStart() override;
    // To the worker (queued while it is busy); without a worker, into the
    // operator itself.
    bool send(QXLMessage* message, int timeout) override;
    int reconfigure() override;
    void terminate() override;
    void clientDisconnected(const std::string& name) override;
    void closeAfterFork() override;
    bool wantDisconnects() const override;

    // The forked worker process; null before opStart or outside a director.
    QXLWorkerGroup* getWorkers() const { return m_workers.get(); }

protected:
    std::unique_ptr<QXLWorkerGroup> m_workers;
};

class QXLAccesserOncePrototype : public QXLAccesserSinglePrototype {
public:
    // An operator served in the director's own process (see above); no
    // transport until opStart. Default time-out 0.
    QXLAccesserOncePrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory, bool flag);
    // A connection already made, serving `op`; `defaultTimeout` in seconds.
    QXLAccesserOncePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle, const QXLOperatorSP& op,
                             int defaultTimeout);
    ~QXLAccesserOncePrototype() override;

    const std::string& getID() const override { return m_name; }
    void setID(const std::string& name) override { m_name = name; }
    // Without a transport the message is destroyed and the answer is false;
    // otherwise it goes on the wire (-1: the default time-out). In a worker
    // process, or on a pipe without an event loop, the write is done before
    // send returns (within the time-out, else the pipe's I/O time-out); in
    // the director's process it is queued for the event loop.
    bool send(QXLMessage* message, int timeout) override;
    // Blocks for the next message on the connection, at most the receive
    // time-out; null when none came or the connection is gone. What the
    // agent pushes to a subscriber of the connection goes to the
    // subscriber, and a reply awaited in the loop (awaited_reply.h) to its
    // handler in the loop's next turn: neither is answered.
    QXLMessage* receive() override;
    // The shorter of `ms` and the receive time-out.
    QXLMessage* receiveWithin(int ms) override;
    // Sends a request whose reply is awaited in the event loop of the
    // transport (QXLPostAwaitingReply), when the calling thread runs a round
    // of that loop now. 1, nothing done, otherwise; else 0 or -1 as
    // QXLPostAwaitingReply. `message` is taken over unless the answer is 1.
    int postAwaitingReply(QXLMessage* message, const std::string& id, int seconds,
                          const boost::intrusive_ptr<QXLReplyHandlerPrototype>& handler);
    // Forgets the transport (closing it when it is given), then tells the
    // director or the operator (see the base).
    void disconnect(const QXLTransportSP& transport) override;
    // In the director, for an operator without a connection: joins it to
    // the director over a socket pair (see above). 0 or -1.
    int opStart() override;
    int reconfigure() override;
    QXLTransportSP getFreeTransport() override;
    void terminate() override;
    void clientDisconnected(const std::string& name) override;
    void closeAfterFork() override;
    bool wantDisconnects() const override { return false; }
    bool sendDisconnects() const override { return true; }
    void rememberMessage(const QXLMessage&, const QXLTransportSP&) override {}
    void forgetMessage(const std::string&) override {}
    void disconnectMessages(const QXLTransportSP&) override {}

    // closeAfterFork() of every once-accesser of this process (a process
    // just forked from the director keeps none of their connections open:
    // a peer must see the end of a connection the director closes).
    static void closeAllAfterFork();

    // Takes a pipe as the transport; it joins the event loop of the
    // operator this accesser serves when that has one. 0 or -1.
    int attachPipe(const QXLEventLoopPipeSP& pipe);
    QXLEventLoopPipeSP getPipe() const { return m_pipe; }
    // Whether the operator it serves runs in this process, linked to the
    // director by opStart (its state may be read directly).
    bool servesInProcess() const { return m_peer != nullptr; }
    int getDefaultTimeout() const { return m_defaultTimeout; }
    bool getFlag() const { return m_flag; }
    // How long receive() waits, in milliseconds: the default time-out when
    // it is positive, else 60 seconds.
    void setReceiveTimeout(int ms) { m_receiveTimeoutMs = ms; }
    int getReceiveTimeout() const;

protected:
    // Writes a message: blocking when `blocking` (a worker waiting for its
    // own answers must not leave its request in a queue), else queued for
    // the event loop. 0 or -1.
    int writeOut(QXLMessagePtr message, bool blocking);
    void detachPipe(bool close);

    std::string m_name;
    int m_defaultTimeout;
    bool m_flag;
    QXLEventLoopPipeSP m_pipe;
    int m_receiveTimeoutMs;
    // The operator's end of an in-process connection (opStart).
    boost::intrusive_ptr<QXLAccesserOncePrototype> m_peer;
};

typedef boost::intrusive_ptr<QXLAccesserOncePrototype> QXLAccesserOnceSP;

}  // namespace QXL
