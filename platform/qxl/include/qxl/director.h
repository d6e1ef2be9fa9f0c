// QXL::QXLDirectorPrototype: the base of a message router that owns the
// operator pools. It is itself a functional operator (its id is its name;
// commands addressed to it run from its method table) and keeps:
//   - the accesser table: name -> accesser, ordered by name. addOperators
//     enters one accesser per registered operator factory under the
//     factory's id; clients are entered under their names (newClient);
//   - the listener table: pipe class name -> listener_t;
//   - the subscriber table: subscription name -> accessers (several a name);
//     a pool or single whose workers subscribe enters itself here
//     (worker_group.h);
//   - the host table: host name -> connection description, keys compared
//     without regard to letter case.
//
// Routing (handleIncoming, which takes the message over): for every target
// of the message, in order and once each: the director's own id runs the
// director's commands; a name of the accesser table sends the message
// through that accesser; a subscription name sends it through every
// subscribed accesser. Targets that match nothing (or a message without
// target) go to defaultHandle, which gets the message without taking it
// over. Every destination gets a message of its own (copies where there are
// several).
//
// runOperators starts every accesser (opStart): pools and singles fork
// their workers (worker_group.h; a pool's numbers: accesser_pool.h), an
// operator whose accesser is a once-accesser runs in the director's own
// process (accesser.h). SIGCHLD is watched through the event loop: the
// handler only writes a byte to a pipe, the loop reaps.
//
// Messages of the director's own: error replies are routed like any other
// message, by their target (the requester's origin).
//
// Life: the event loop, the accessers and the clients' accessers refer to
// each other; shutdown() ends it all (workers are stopped and waited for,
// accessers terminated, listeners closed) and the destructor calls it.
// Call shutdown() before dropping the last reference, or the cycles keep
// the director alive.
#pragma once

#include <strings.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/event_loop.h"
#include "qxl/handle.h"
#include "qxl/listener.h"
#include "qxl/operator_functional.h"
#include "sdk/connection_info.h"

namespace QXL {

class QXLWorkerGroup;

class QXLDirectorPrototype : public QXLOperatorFunctionalPrototype {
public:
    struct listener_t {
        boost::intrusive_ptr<QXLGenericListenerPrototype> listener;
        QXLConnectivityInfo endpoint;
        QXLConnectivityInfo second;
    };
    struct ci_less {
        bool operator()(const std::string& a, const std::string& b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };
    typedef std::map<std::string, QXLAccesserSP> accessers_t;
    typedef std::map<std::string, listener_t> listeners_t;
    typedef std::multimap<std::string, QXLAccesserSP> subscribers_t;
    typedef std::map<std::string, QXLConnectionInfo, ci_less> hosts_t;
    typedef std::function<void()> ForkHook;

    // `configuration` may be null; the director keeps a copy.
    QXLDirectorPrototype(const std::string& name, const QXLEventLoopSP& loop, const QXLMessage* configuration);
    ~QXLDirectorPrototype() override;

    // Enters an accesser for every registered operator factory (all of them
    // when `names` is null, else those whose id is listed), made with the
    // factory's two slots and adopted by this director. A factory whose id
    // is the director's own, or whose id is taken, is skipped. `library` is
    // not used (there are no plugin libraries). The number entered.
    int addOperators(const std::vector<std::string>* names = nullptr, const char* library = nullptr);
    // Starts the SIGCHLD watch and every accesser of the table. 0, or -1
    // when one of them could not start (the others run).
    int runOperators();

    void handleIncoming(QXLMessage* message, const QXLAccesserSP& from) override;
    // A message whose targets `unknown` match nothing; stays with the
    // caller. When it wants a reply, the sender is answered with error 404
    // "unknown target: <name>" (through `from`, else routed).
    virtual void defaultHandle(QXLMessage* message, const QXLAccesserSP& from, const std::vector<std::string>& unknown);
    // Takes the message over. Code 2 (the message could not be delivered):
    // a sender that wants a reply gets error -1 "message could not be
    // delivered". Codes 1 (an operator process died, `text` its pool) and 5
    // (a time-out, `text` the pool) are reports: the requester has been
    // answered already. The message is freed.
    void notify(QXLMessage* message, int code, const std::string& text) override;
    // An accesser's connection ended (a client left): it leaves the
    // accesser and subscriber tables, is terminated, and the others hear of
    // it (broadcastDisconnect with its name).
    void disconnect(const QXLAccesserSP& accesser) override;
    // Tells every accesser of the table that wants to know (and the
    // director's own accesser) that the client `name` went away.
    virtual void broadcastDisconnect(const QXLAccesserSP& accesser, const std::string& name, const std::string& s2,
                                     const std::string& s3, const std::string& s4, const std::string& s5);
    // An accepted connection (the listeners' callback): a once-accesser over
    // its handles serving this director, named "client" and a number, in
    // the accesser table; the pipe is detached. 0.
    virtual int newClient(const QXLEventLoopPipeSP& pipe);
    // Hands each accesser its settings: for every entry of the table in name
    // order, a new binary message "packet"/"data"/<director id>/
    // "configuration" holding a copy of every child of "/operators/<name>"
    // of the configuration, else of "/operators/default_pool" (neither:
    // the entry is skipped), is made the director's configuration while the
    // accesser's reconfigure() runs. -1 without a configuration or without
    // "/operators", else 0.
    int reconfigure() override;
    // The director's own messages are routed (handleIncoming); 0.
    int post(QXLMessage* message, int timeout) override;

    // Asks the event loop to stop; 0.
    virtual int stop();
    // Ends the director's pools, accessers and listeners (see above).
    void shutdown();

    // The per-accesser settings message described under reconfigure, or
    // null; the caller owns it.
    QXLMessage* buildPoolSettings(const std::string& name) const;

    // Listens at the endpoint with a listener of the endpoint's pipe class,
    // giving connections to newClient, and enters it in the listener table
    // under the class name. 0, or -1 with errno.
    int addListener(const QXLConnectivityInfo& endpoint);
    // The callback that hands accepted connections to newClient.
    QXLNewClientDelegate newClientDelegate();

    // Called in every worker process right after fork (after the director's
    // descriptors there are closed).
    void setForkHook(const ForkHook& hook) { m_forkHook = hook; }
    // In a process just forked from this one: restores SIGCHLD, closes the
    // descriptors of the director's accessers and worker pools, of every
    // once-accesser of the process (clients, agent connections), of the
    // listeners and of the SIGCHLD watch (nothing is unregistered from the
    // event loop: it is the parent's too), then runs the fork hook.
    void prepareChild();
    // Waits for ended worker processes (the SIGCHLD watch calls it).
    void reapChildren();
    void addWorkerGroup(QXLWorkerGroup* group);
    void removeWorkerGroup(QXLWorkerGroup* group);

    accessers_t& getAccessers() { return m_accessers; }
    listeners_t& getListeners() { return m_listeners; }
    subscribers_t& getSubscribers() { return m_subscribers; }
    hosts_t& getHosts() { return m_hosts; }
    QXLAccesserSP findAccesser(const std::string& name) const;
    // Whether `name` (an origin) is one of the director's own: its id or a
    // name of the accesser table (pools, operators of its process,
    // clients). Events of such an origin are not handed to subscribed
    // workers (worker_group.h).
    virtual bool isLocalName(const std::string& name) const;

protected:
    // The routing of handleIncoming, for overrides that route themselves;
    // the second form for a caller that has read the message's targets.
    void route(QXLMessage* message, const QXLAccesserSP& from);
    void route(QXLMessage* message, const QXLAccesserSP& from, const std::vector<std::string>& targets);
    // Sends an error reply for `request` back to its sender.
    void answerError(const QXLMessage& request, const QXLAccesserSP& from, int code, const std::string& text);

    accessers_t m_accessers;
    listeners_t m_listeners;
    subscribers_t m_subscribers;
    hosts_t m_hosts;

private:
    class ChildWatch;
    static int newClientStub(void* self, boost::intrusive_ptr<QXLEventLoopPipePrototype> pipe);
    int startChildWatch();
    void stopChildWatch();

    ForkHook m_forkHook;
    QXLHandle m_watchRead;
    QXLHandle m_watchWrite;
    std::vector<QXLWorkerGroup*> m_groups;
    int m_clientCounter;
    bool m_shutdown;
};

typedef boost::intrusive_ptr<QXLDirectorPrototype> QXLDirectorSP;

}  // namespace QXL
