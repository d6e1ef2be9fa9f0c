/*
 * Takes the watcher from its configuration to a filled queue. init reads the settings, opens the
 * event and progress subscriptions and only then arms the cleanup timer, giving up at the first
 * stage that fails. After that the receivers hand records to handleEvent or handleProgress, which
 * turn them into items and push these one at a time through putEventToQueue, where a full queue is
 * dealt with. The queue is the state that both handlers, the timer and drop share, and its cursor
 * count decides whether a record is transformed at all.
 */
#include "watcher_operator.h"

#include <memory>

#include "application.h"
#include "logger.h"
#include "qxl/op_factory.h"
#include "protocol/time_text.h"
#include "time_profile.h"
#include "watcher_settings.h"

namespace {

const int kTrace = 7;

boost::intrusive_ptr<QXL::QXLOpFactory> g_factory =
    QXL::makeOperatorFactory<QXCPWatcher, char const*, 1, 1, 1, true>("qxcpwatcher", "", 500);

}  // namespace

const char* const QXCPWatcher::kResetLine = "0,refresh,generic,refresh,,0,0,";

// The timer base starts out with the default period; init replaces it with the configured one
// before the handler joins the event loop.
QXCPWatcher::QXCPWatcher()
    : QXL::QXLTimeoutHandlerPrototype(QXCPWatcherSettings::DEFAULT_PERIOD, 0, 0, false),
      m_access(new QXCPSyncAccess(QXCPFakeAccesser::Owner{this})) {
    addMethod("get", QXLOpMethodInfo(&QXCPWatcher::get, 100, 0));
    addMethod("drop", QXLOpMethodInfo(&QXCPWatcher::drop, 100, 0));
}

QXCPWatcher::~QXCPWatcher() {}

void QXCPWatcher::initAccesser(const QXL::QXLAccesserSP& accesser) {
    QXL::QXLOperatorAsyncPrototype::initAccesser(accesser);
    if (getAccesser()) getAccesser()->setID(getID());
}

boost::intrusive_ptr<QXL::QXLAccessPrototype> QXCPWatcher::getLocalAccess() { return m_access; }

void QXCPWatcher::init() {
    QXL::QXLOperatorAsyncPrototype::init();
    QXCPApplication::ConfigurationSP configuration = QXCPApplication::instance().getConfiguration();
    boost::shared_ptr<QXL::QXLMessage> document = configuration ? configuration->getMessage() : nullptr;
    if (!document) {
        mainLog.error("QXCPWatcher::init: could not init watcher - failed to read QXCP configuration");
        return;
    }
    QXCPWatcherSettings settings;
    if (readWatcherSettings(*document, settings) != 0) return;
    // Stored before the subscribers start, so that the first record to arrive can already find the
    // stylesheet named for its subscription.
    m_transformers = settings.transformers;
    if (startSubscribers() != 0) return;

    mainLog.log(kTrace, "QXCPWatcher::init: set up event queue cleanup period %d sec.", settings.period);
    set(settings.period, 0);
    m_queue.setCursorTimeout(settings.period);
    mainLog.log(kTrace, "QXCPWatcher::init: set up event queue limit %d events.", settings.queueLimit);
    m_queue.setLimit(settings.queueLimit);
    // Without an event loop the handler is not registered, and init still ends normally with both
    // subscribers running.
    if (getEventLoop()) getEventLoop()->addHandler(boost::intrusive_ptr<QXL::QXLTimeoutHandlerPrototype>(this));
}

int QXCPWatcher::startSubscribers() {
    boost::intrusive_ptr<QXL::QXLAccessPrototype> access = getLocalAccess();
    const QXL::QXLEID root = access ? access->getRootEID() : QXL::QXLEID();

    m_eventSubscriber = new QXL::QXLSubscriber<QXL::QXLEvent>(root, access, false, nullptr);
    m_eventSubscriber->addReceiver(new GenericEventReceiver(this), -100);
    if (m_eventSubscriber->subscribe() != 0) {
        mainLog.error("QXCPWatcher::init: failed to start event subscriber");
        return -1;
    }
    mainLog.log(kTrace, "QXCPWatcher::init: event subscriber started successfully");

    const QXL::QXLAgentConnectionInfo info;
    m_progressSubscriber = new QXL::QXLSubscriber<QXL::QXLRequestProgressData>(root, access, false, &info);
    // The receiver goes in before subscribing, and a refused receiver short-circuits the test, so
    // no progress subscription is opened that nobody listens to.
    if (m_progressSubscriber->addReceiver(new ProgressDataReceiver(this), 0) != 0 ||
        m_progressSubscriber->subscribe() != 0) {
        mainLog.error("QXCPWatcher::init: failed to start progress subscriber");
        return -1;
    }
    mainLog.log(kTrace, "QXCPWatcher::init: progress subscriber started successfully");
    return 0;
}

void QXCPWatcher::timeoutEvent() {
    mainLog.log(kTrace, "QXCPWatcher::timeoutEvent: cleanup event queue");
    m_queue.cleanupQueue();
}

// A non-zero push means the limit was met. The refused item is not pushed again: it goes with the
// rest, and the reset line stands in for all of them. Later items of the same record still follow
// it: if the third of five is refused, the queue ends up with the reset line, the fourth and the
// fifth.
void QXCPWatcher::putEventToQueue(const QXCPWatcherEventSP& event) {
    if (m_queue.push(event) == 0) return;
    mainLog.log(kTrace, "QXCPWatcher::putEventToQueue: queue limit of %d events reached, reset queue",
                m_queue.getLimit());
    m_queue.reset();
    m_queue.push(QXCPWatcherEventSP(new QXCPWatcherEvent(std::string(kResetLine))));
}

int QXCPWatcher::drop(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    std::string session;
    if (request.getValue(session, std::string("session")) != 0 || session.empty()) {
        addError(answer, SESSION_ERROR, "session not specified or empty");
        return 0;
    }
    // The answer is OK whether or not the session had a cursor, so a repeated drop does no harm.
    m_queue.dropCursor(session);
    addOk(answer);
    return 0;
}

void QXCPWatcher::handleEvent(const QXL::QXLEvent& event) {
    QXCPTimeCheckPointGuard point("qxcp:qxcpwatcher/handleEvent:");
    const std::string guid = QXL::generateID();
    // A new cursor starts at the end of the queue, so a record that arrives while there are none
    // could never be collected; leaving here saves the transformation.
    if (m_queue.cursorCount() == 0) {
        mainLog.log(kTrace, "QXCPWatcher::handleEvent:%s: no cursors found, skip event", guid.c_str());
        return;
    }
    std::vector<QXCPWatcherEventSP> items;
    makeEventItems(event, items);
    mainLog.log(kTrace, "QXCPWatcher::handleEvent:%s: put %d events for %s subscription into queue", guid.c_str(),
                static_cast<int>(items.size()), QXL::QXLEvent::subscriptionName);
    for (const QXCPWatcherEventSP& item : items) putEventToQueue(item);
}

void QXCPWatcher::handleProgress(const QXL::QXLRequestProgressData& data) {
    QXCPTimeCheckPointGuard point("qxcp:qxcpwatcher/handleProgress:");
    if (m_queue.cursorCount() == 0) {
        mainLog.log(kTrace, "QXCPWatcher::handleProgress: no cursors found, skip progress data");
        return;
    }
    std::vector<std::string> lines;
    // The record is transformed once, and its lines are then multiplied by its EIDs, line by line:
    // two lines and three EIDs give six items, while two lines without EIDs give two generic ones.
    eventRawData(data, lines);
    for (const std::string& line : lines) {
        if (data.eids.eids.empty()) {
            mainLog.log(kTrace, "QXCPWatcher::handleProgress:%s: put generic progress data into queue",
                        data.id.c_str());
            putEventToQueue(QXCPWatcherEventSP(new QXCPWatcherEvent(line)));
            continue;
        }
        for (const QXL::QXLEID& eid : data.eids.eids) {
            QXCPWatcherEventSP item = makeEnvItem(eid, line);
            mainLog.log(kTrace, "QXCPWatcher::handleProgress:%s: put progress data into queue for environment %s",
                        data.id.c_str(), eid.toString().c_str());
            putEventToQueue(item);
        }
    }
}
