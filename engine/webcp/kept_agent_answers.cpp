// Agent answers kept between requests, and the events that drop them.
#include "kept_agent_answers.h"

#include <boost/pointer_cast.hpp>

#include "sdk/event_data.h"

// Hands the agent's events to the kept answers; forgotten when they stop
// listening, since the subscription may outlive them on the pipe.
class KeptAgentAnswers::EventReceiver : public QXL::QXLReceiver<QXL::QXLEvent> {
public:
    // Does not own the kept answers: listen() passes `this`, and stopListening() clears the
    // pointer again through forget().
    explicit EventReceiver(KeptAgentAnswers* kept) : m_kept(kept) {}
    void handleEvent(const QXL::QXLEvent& event) override {
        if (m_kept && changesEnvironments(event)) m_kept->dropEnvironments();
    }
    // Events may have been missed while the subscription was down.
    void handleEventLoss(const QXL::QXLEID&) override {
        if (m_kept) m_kept->dropEnvironments();
    }
    void forget() { m_kept = nullptr; }

private:
    KeptAgentAnswers* m_kept;
};

// A limit of 0 counts as 1, since environment() inserts the answer it just got whatever the limit.
// The configuration starts as not dropped, so the first read depends on the caller passing known =
// false.
KeptAgentAnswers::KeptAgentAnswers(size_t maxLinks)
    : m_maxLinks(maxLinks ? maxLinks : 1), m_reachable(true), m_haveRealms(false), m_configurationDropped(false) {}

KeptAgentAnswers::~KeptAgentAnswers() { stopListening(); }

int KeptAgentAnswers::realms(QXL::QXLRealmList& realms, const AskRealms& ask) {
    if (!m_reachable) return ask(realms);
    if (!m_haveRealms) {
        // Asked into a local list, so a failing `ask` changes neither the caller's list nor the
        // kept one. The separate flag lets an empty realm list count as a kept answer too.
        QXL::QXLRealmList answer;
        const int rc = ask(answer);
        if (rc != 0) return rc;
        m_realms.swap(answer);
        m_haveRealms = true;
    }
    realms = m_realms;
    return 0;
}

int KeptAgentAnswers::environment(const QXCPRequestEndpoints& link, QXL::QXLEID* env, const AskEnvironment& ask) {
    if (!m_reachable) return ask(env);
    const std::pair<std::string, int> key(link.getServerAddr(), link.getServerPort());
    auto kept = m_environments.find(key);
    if (kept == m_environments.end()) {
        QXL::QXLEID answer;
        const int rc = ask(&answer);
        if (rc != 0) {
            // On failure the caller still gets what `ask` left in the answer, but nothing is
            // inserted, so the next request asks again.
            if (env) *env = answer;
            return rc;
        }
        // Emptied before the insert, so the map never exceeds the limit: with a limit of 2 and two
        // links kept, a third link clears both and is then kept alone.
        if (m_environments.size() >= m_maxLinks) m_environments.clear();
        kept = m_environments.insert(std::make_pair(key, answer)).first;
    }
    if (env) *env = kept->second;
    return 0;
}

int KeptAgentAnswers::refreshConfiguration(bool known, const AskConfiguration& ask) {
    // An unreachable agent is asked only what the process never knew, as
    // before anything was kept.
    if (known && (!m_configurationDropped || !m_reachable)) return 0;
    const int rc = ask();
    // Cleared only on success, so a failed read is tried again on the next call.
    if (rc == 0) m_configurationDropped = false;
    return rc;
}

void KeptAgentAnswers::dropAll() {
    m_haveRealms = false;
    m_realms.clear();
    m_environments.clear();
    m_configurationDropped = true;
}

int KeptAgentAnswers::listen(const boost::intrusive_ptr<QXL::QXLAccessPrototype>& access) {
    stopListening();
    if (!access) return -1;
    m_receiver = new EventReceiver(this);
    m_subscriber = new QXL::QXLSubscriber<QXL::QXLEvent>(QXL::QXLEID(), access, false, nullptr);
    // Added before subscribing, so that no event can arrive while there is no receiver.
    m_subscriber->addReceiver(m_receiver, 0);
    if (m_subscriber->subscribe() == 0 && m_subscriber->isConnected()) return 0;
    stopListening();
    return -1;
}

void KeptAgentAnswers::stopListening() {
    // Forgetting comes first, so an event delivered during the unsubscribing no longer reaches
    // this object. Both pointers may be null, which makes repeated calls harmless.
    if (m_receiver) m_receiver->forget();
    if (m_subscriber) m_subscriber->unsubscribe();
    m_subscriber.reset();
    m_receiver.reset();
}

bool KeptAgentAnswers::changesEnvironments(const QXL::QXLEvent& event) {
    // An event without data gives a null cast as well and so counts as a change; at worst that
    // costs one more question to the agent.
    return !boost::dynamic_pointer_cast<QXL::QXLResourceAlertData>(event.data);
}
