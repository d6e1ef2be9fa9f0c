// Agent answers a web request operator keeps from one request to the next
// because they change only with an event its process is told of, so that a
// login page does not ask the agent what it already knows:
//   - the realm list and the agent's configuration change with the agent's
//     configuration; the daemon pushes the pools' settings again on each
//     configuration event, also when its link to the agent is lost or made
//     again (the operator's reconfigure), and everything kept is dropped
//     then;
//   - the environment a request's address belongs to changes with an agent
//     event about an environment (its status or configuration, one created
//     or removed), which the operator receives by subscribing to the
//     agent's events on its own pipe; such an event drops the environment
//     answers. Resource alerts change no environment and drop nothing.
// Only answers the agent gave are kept: a failed question (an agent error,
// a time-out, an unreachable agent) is asked again next time. While the
// current request finds the agent unreachable (the daemon's flag 0x400)
// nothing kept is used, so that such a request meets the agent's failures
// as it always did.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "request_endpoints.h"
#include "sdk/access.h"
#include "sdk/guid.h"
#include "sdk/info_records.h"
#include "sdk/realm_records.h"
#include "sdk/subscriber.h"

class KeptAgentAnswers {
public:
    // Environments kept for this many links at most; a new one beyond that
    // drops them all (a panel has few addresses, so only a storm of
    // different ones fills it).
    static const size_t kMaxLinks = 256;

    typedef std::function<int(QXL::QXLRealmList&)> AskRealms;
    typedef std::function<int(QXL::QXLEID*)> AskEnvironment;
    typedef std::function<int()> AskConfiguration;

    explicit KeptAgentAnswers(size_t maxLinks = kMaxLinks);
    KeptAgentAnswers(const KeptAgentAnswers&) = delete;
    KeptAgentAnswers& operator=(const KeptAgentAnswers&) = delete;

    // Whether the agent is reachable for the current request; while it is
    // not, every question goes to the agent and nothing is kept.
    void setAgentReachable(bool reachable) { m_reachable = reachable; }

    // The agent's realm list: the kept one, else `ask`'s, kept when `ask`
    // answers 0. 0 or `ask`'s failure.
    int realms(QXL::QXLRealmList& realms, const AskRealms& ask);
    // The environment a request's link is addressed to, as the agent's
    // environment manager answers it (EID_INVALID for an address no
    // environment serves). The agent decides by the address and port the
    // client connected to, so the answer is kept for those, whoever the
    // client is. 0 or `ask`'s failure.
    int environment(const QXCPRequestEndpoints& link, QXL::QXLEID* env, const AskEnvironment& ask);
    // Makes sure the agent's configuration the process holds is current:
    // `ask` reads it anew (and stores it; 0 on success) when it was dropped
    // since it was last read, or when `known` says the process has none.
    // 0, or `ask`'s failure (the configuration held stays in use).
    int refreshConfiguration(bool known, const AskConfiguration& ask);

    // The agent's configuration changed, or the link to the agent was lost
    // or made: everything kept goes.
    void dropAll();
    // An environment changed: the environment answers go.
    void dropEnvironments() { m_environments.clear(); }

    // Starts listening for the agent's events over `access` (the operator's
    // own access, whose pipe carries the subscription to the daemon); an
    // event about an environment drops the environment answers. -1 when
    // the access offers no connection to subscribe on (an operator outside
    // the daemon), which leaves only the configuration drops.
    int listen(const boost::intrusive_ptr<QXL::QXLAccessPrototype>& access);
    // Stops listening (also done by the destructor).
    void stopListening();
    ~KeptAgentAnswers();

    // Whether an event of the agent changes what an environment answer says.
    static bool changesEnvironments(const QXL::QXLEvent& event);

    size_t keptLinks() const { return m_environments.size(); }
    bool hasRealms() const { return m_haveRealms; }

private:
    class EventReceiver;

    const size_t m_maxLinks;
    bool m_reachable;
    bool m_haveRealms;
    QXL::QXLRealmList m_realms;
    // By the server's address and port of the link.
    std::map<std::pair<std::string, int>, QXL::QXLEID> m_environments;
    // The configuration was dropped since it was last read.
    bool m_configurationDropped;
    boost::intrusive_ptr<EventReceiver> m_receiver;
    boost::intrusive_ptr<QXL::QXLSubscriber<QXL::QXLEvent> > m_subscriber;
};
