// QXCPWatcher: the agent operator "qxcpwatcher", one instance in its own
// operator process. It subscribes to the agent's events and request
// progress records, turns each record into text lines with the transformer
// stylesheet the configuration names for its subscription, and queues the
// lines as items that polling web sessions collect.
//
//   get   child "session" (the web session's agent session id): the items
//         queued for the session since its previous "get", each only when
//         the agent allows the session to see that item's own scope; a
//         session's first "get" is verified with the agent's session
//         manager and starts its cursor at the end of the queue (empty
//         answer). Answer: <events> of <event> (index, eid, parent_eid,
//         env_type, data). Asynchronous: posted by its last step.
//   drop  child "session": the session's cursor goes; OK.
//
// Errors: 400 "session not specified or empty"; 1 "something is wrong" (the
// request cannot start), "cannot send request to securitym" or "...
// sessionm" (a check cannot be sent), or the agent's own error. A failed
// "get" leaves the session's items queued for its next "get".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "qxl/complex_request.h"
#include "qxl/handlers.h"
#include "qxl/operator_functional.h"
#include "sdk/env_record.h"
#include "sdk/event_data.h"
#include "sdk/info_records.h"
#include "sdk/subscriber.h"
#include "sync_access.h"
#include "watchable_queue.h"
#include "watcher_event.h"
#include "xsl_documents.h"

class QXAXML;

class QXCPWatcher : public QXL::QXLOperatorAsyncPrototype, public QXL::QXLTimeoutHandlerPrototype {
public:
    enum {
        SESSION_ERROR = 400,
        REQUEST_ERROR = 1,
    };

    // Hand the subscribers' records to the watcher.
    class GenericEventReceiver : public QXL::QXLReceiver<QXL::QXLEvent> {
    public:
        explicit GenericEventReceiver(QXCPWatcher* watcher) : m_watcher(watcher) {}
        void handleEvent(const QXL::QXLEvent& event) override { m_watcher->handleEvent(event); }
        void handleEventLoss(const QXL::QXLEID&) override {}

    private:
        QXCPWatcher* m_watcher;  // not owned: the watcher outlives its subscribers
    };
    class ProgressDataReceiver : public QXL::QXLReceiver<QXL::QXLRequestProgressData> {
    public:
        explicit ProgressDataReceiver(QXCPWatcher* watcher) : m_watcher(watcher) {}
        void handleEvent(const QXL::QXLRequestProgressData& data) override { m_watcher->handleProgress(data); }
        void handleEventLoss(const QXL::QXLEID&) override {}

    private:
        QXCPWatcher* m_watcher;
    };

    QXCPWatcher();
    ~QXCPWatcher() override;

    void initAccesser(const QXL::QXLAccesserSP& accesser) override;
    // Reads "/watcher", starts both subscribers and the cleanup timer; a
    // failure is logged and leaves the parts not yet started unstarted.
    void init() override;
    // The cleanup timer.
    void timeoutEvent() override;
    // The access over the operator itself, for its subscribers and clients.
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getLocalAccess() override;

    // Commands.
    int get(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);
    int drop(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);
    // The last step of "get": writes and posts the answer once every awaited
    // answer arrived.
    int getEvents(QXL::QXLComplexRequestHandlerSP request);

    // Records from the subscribers: their items, into the queue.
    void handleEvent(const QXL::QXLEvent& event);
    void handleProgress(const QXL::QXLRequestProgressData& data);
    // Pushes the item; at the limit the queue is reset and holds the reset
    // line alone.
    void putEventToQueue(const QXCPWatcherEventSP& event);

    // The transformer's lines for a record, appended in document order.
    void eventRawData(const QXL::QXLEvent& event, std::vector<std::string>& lines);
    void eventRawData(const QXL::QXLRequestProgressData& data, std::vector<std::string>& lines);
    // One transformation of the record message; a new message owning the
    // output document, or null (logged).
    QXAXML* transformEventMessage(const QXCPXSLDocumentSP& transformer, const QXL::QXLMessage& message);
    // The compiled transformer of a subscription; empty when none.
    QXCPXSLDocumentSP findTransformer(const std::string& subscription);
    QXCPXSLDocumentSP loadTransformer(const std::string& file);
    // The items of one event: one per line, about the environment the
    // event's data names, or generic when the data names none.
    void makeEventItems(const QXL::QXLEvent& event, std::vector<QXCPWatcherEventSP>& items);
    QXCPWatcherEventSP makeEnvItem(const QXL::QXLEID& eid, const std::string& line);
    // A copy of the environment from the agent's environment cache; empty
    // when the cache does not know it.
    virtual boost::shared_ptr<QXL::QXLEnv> findEnv(const QXL::QXLEID& eid);

    // A session whose "get" waits for the agent with items of the queue:
    // another "get" of it meanwhile finds nothing new, so that no item is
    // handed out twice. claimSession answers false when it is claimed.
    bool claimSession(const std::string& session) { return m_claimed.insert(session).second; }
    void releaseSession(const std::string& session) { m_claimed.erase(session); }

    QXCPWatchableQueue& queue() { return m_queue; }
    const std::map<std::string, std::string>& transformers() const { return m_transformers; }

    // The line that replaces a queue that met its limit.
    static const char* const kResetLine;

private:
    template <class Record>
    void recordLines(const Record& record, std::vector<std::string>& lines);
    int startSubscribers();

    QXCPXSLDocumentCacheSP m_cache;
    boost::intrusive_ptr<QXL::QXLSubscriber<QXL::QXLEvent> > m_eventSubscriber;
    boost::intrusive_ptr<QXL::QXLSubscriber<QXL::QXLRequestProgressData> > m_progressSubscriber;
    std::map<std::string, std::string> m_transformers;
    QXCPWatchableQueue m_queue;
    std::set<std::string> m_claimed;
    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};
