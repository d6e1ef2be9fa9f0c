// Subscribers: read the data the agent pushes for one subscription name
// (events, request-progress records) into records and hand each record to
// the receivers added to them, by ascending priority. A lost connection is
// told to the receivers and subscribed again: at once the first time after
// data arrived, later after twice the time since the previous loss, at most
// 30 seconds.
#pragma once

#include <ctime>
#include <map>
#include <memory>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "qxl/handlers.h"
#include "sdk/access.h"
#include "sdk/connection_info.h"
#include "sdk/guid.h"
#include "sdk/lock.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "sdk/ref_counter.h"

namespace QXL {

template <class T>
class QXLReceiver : public virtual QXLRefCounter {
public:
    virtual void handleEvent(const T& record) = 0;
    virtual void handleEventLoss(const QXLEID& eid) = 0;
    virtual ~QXLReceiver() {}
};

template <class T>
class QXLDispatcher : public virtual QXLRefCounter {
public:
    typedef std::multimap<int, boost::intrusive_ptr<QXLReceiver<T> > > Receivers;

    // Receivers of equal priority keep the order in which they were added.
    int addReceiver(const boost::intrusive_ptr<QXLReceiver<T> >& receiver, int priority) {
        QXLGuard guard(m_dispatcherLock);
        m_receivers.insert(typename Receivers::value_type(priority, receiver));
        return 0;
    }
    Receivers getSubscribers() {
        QXLGuard guard(m_dispatcherLock);
        return m_receivers;
    }
    // Receivers are called on a copy, without the lock: one may add
    // receivers while a record is dispatched (they get the next one).
    void handleEvent(const T& record) {
        Receivers receivers = getSubscribers();
        for (auto& r : receivers) r.second->handleEvent(record);
    }
    void handleEventLoss(const QXLEID& eid) {
        Receivers receivers = getSubscribers();
        for (auto& r : receivers) r.second->handleEventLoss(eid);
    }

private:
    QXLLock m_dispatcherLock;
    Receivers m_receivers;
};

class QXLSubscriberBase : public virtual QXLRefCounter {
public:
    QXLSubscriberBase(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
        : m_eid(eid), m_provider(provider) {}
    virtual void unsubscribe() = 0;
    virtual int subscribe() = 0;
    virtual ~QXLSubscriberBase() {}

protected:
    QXLEID m_eid;
    boost::intrusive_ptr<QXLAccessProviderPrototype> m_provider;
};

template <class T>
class QXLSubscriber : public QXLSubscriberBase, public QXLTaskHandlerPrototype, public virtual QXLDispatcher<T> {
public:
    enum { MAX_RESTART_DELAY = 30 };

    // A one-shot timer that subscribes again; it keeps its subscriber alive.
    class RestartTimeoutHandlerPrototype : public QXLTimeoutHandlerPrototype {
    public:
        RestartTimeoutHandlerPrototype(long delay, const boost::intrusive_ptr<QXLSubscriber>& subscriber)
            : m_subscriber(subscriber) {
            set(delay, 0);
        }
        void timeoutEvent() override { m_subscriber->subscribe(true); }

    private:
        boost::intrusive_ptr<QXLSubscriber> m_subscriber;
    };

    QXLSubscriber(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider,
                  bool ownConnection, const QXLConnectivityInfo* info)
        : QXLSubscriberBase(eid, provider), m_ownConnection(ownConnection), m_closed(true), m_lastLoss(0) {
        if (info) m_info = *info;
    }

    int subscribe() override { return subscribe(false); }

    // 0 when subscribed (or nothing had to be done), -1 on failure.
    int subscribe(bool restart) {
        QXLGuard guard(m_lock);
        if (!restart) m_closed = false;
        if (m_connection || m_closed) return 0;
        boost::intrusive_ptr<QXLAccessPrototype> access = m_provider ? m_provider->getAccess() : nullptr;
        if (!access) return -1;
        if (!m_ownConnection)
            m_connection = access->getAsyncConnection(m_eid, std::string());
        else
            m_connection = access->getAsyncConnection(m_eid, QXLEID::EID_INVALID, nullptr,
                                                      m_info.getType().empty() ? nullptr : &m_info);
        if (m_connection && m_connection->subscribe(T::subscriptionName, taskHandler()) == 0) return 0;
        return -1;
    }

    void unsubscribe() override {
        boost::intrusive_ptr<QXLAsyncConnectionPrototype> connection;
        {
            QXLGuard guard(m_lock);
            m_closed = true;
            if (!m_connection) return;
            connection.swap(m_connection);
        }
        connection->unsubscribe(T::subscriptionName, taskHandler());
        if (m_ownConnection) connection->close();
    }

    void handle(QXLMessage* incoming) override {
        m_lastLoss = 0;
        QXLMessagePtr message(incoming);
        if (!message) return;
        constexpr int DATA = elementId("data");
        std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
        if (it && it->seek(DATA) == 0 && it->firstChild(T::eventTag) == 0) {
            const QXLReaderDerived<T, T> reader(false);
            do {
                boost::shared_ptr<T> record;
                if (reader(*it, record) == 0 && record) this->handleEvent(*record);
            } while (it->nextSibling(T::eventTag) == 0);
        }
        it.reset();
    }

    void connectionLost(int) override {
        m_connection.reset();
        this->handleEventLoss(m_eid);
        const time_t t = now();
        if (m_lastLoss == 0) {
            m_lastLoss = t;
            subscribe(true);
            return;
        }
        long delay = 2 * static_cast<long>(t - m_lastLoss);
        if (delay > MAX_RESTART_DELAY) delay = MAX_RESTART_DELAY;
        m_lastLoss = t;
        boost::intrusive_ptr<QXLAccessPrototype> access = m_provider ? m_provider->getAccess() : nullptr;
        if (!access) return;
        access->registerTimer(new RestartTimeoutHandlerPrototype(delay, this));
    }

    bool isClosed() const { return m_closed; }
    bool isConnected() const { return m_connection != nullptr; }

protected:
    // The clock of the back-off (tests replace it).
    virtual time_t now() const { return time(nullptr); }

private:
    boost::intrusive_ptr<QXLTaskHandlerPrototype> taskHandler() {
        return boost::intrusive_ptr<QXLTaskHandlerPrototype>(static_cast<QXLTaskHandlerPrototype*>(this));
    }

    bool m_ownConnection;
    bool m_closed;
    QXLLock m_lock;
    time_t m_lastLoss;
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> m_connection;
    QXLConnectivityInfo m_info;
};

}  // namespace QXL
