// The "get" command: a multi-step agent request. A session with a cursor
// has its new items checked with the security manager, kind by kind, and
// gets those the answers allow for each item's own scope; a session
// without one is verified with the session manager first and gets its
// cursor only once the agent knows it. The cursor moves only when the
// answer is written, so a failed step loses nothing.
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "protocol/log_masking.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "protocol/protocol_errors.h"
#include "qxl/security_clients.h"
#include "sdk/auto_destroy.h"
#include "watcher_operator.h"

namespace {

const int kTrace = 7;
constexpr int kData = QXL::elementId("data");
constexpr int kEvents = QXL::elementId("events");
constexpr int kEvent = QXL::elementId("event");

// The agent's answers for a session it does not know (any more).
bool sessionIsGone(int code) {
    return code == QXL::AgentErrors::SESSION_NOT_FOUND || code == QXL::AgentErrors::SESSION_ENDED ||
           code == QXL::AgentErrors::SESSION_EXPIRED;
}

// What an item needs allowed: its access kind and its scope, the kind of
// scope and, unless that kind is 0 (the whole cluster), the EID. Items of
// one key share one answer, so a batch asks for each key once.
struct ScopeKey {
    int access;
    int scopeKind;
    QXL::QXLEID eid;

    bool operator<(const ScopeKey& o) const {
        if (access != o.access) return access < o.access;
        if (scopeKind != o.scopeKind) return scopeKind < o.scopeKind;
        return eid < o.eid;
    }
};

ScopeKey keyOf(const QXCPWatcherEvent& event) {
    if (!event.envFlag) return ScopeKey{event.accessKind(), 0, QXL::QXLEID()};
    return ScopeKey{event.accessKind(), QXCPWatcherEvent::ENV_SCOPE_KIND, event.eid};
}

// The state of one "get", held by its request handler.
class GetEventsContext : public QXL::QXLRefCounter {
public:
    typedef std::map<QXL::QXLScopeSP, int> Answers;

    GetEventsContext(QXCPWatcher* op, const std::string& session)
        : session(session), op(op), pending(0), newSession(false), claimed(false) {}
    ~GetEventsContext() override {
        if (claimed) op->releaseSession(session);
    }

    std::string session;
    QXCPWatcher* op;  // not owned
    boost::shared_ptr<QXL::QXLMessage> request;
    QXCPWatchableQueue::Events events;
    int pending;
    std::map<int, Answers> answers;
    // Verified by this request: its last step makes the cursor.
    bool newSession;
    // Where the items were read up to; the cursor goes there once written.
    QXCPWatchableQueue::Mark mark;
    // The keys the answers allow, gathered at the first item written.
    std::set<ScopeKey> granted;
    bool grantedKnown = false;
    // The session is claimed for this request (released with it).
    bool claimed;

    static GetEventsContext* of(const QXL::QXLComplexRequestHandlerSP& request) {
        return request ? dynamic_cast<GetEventsContext*>(request->getContext().get()) : nullptr;
    }

    // Whether the answers for the item's access kind allow its own scope.
    bool allowed(const QXCPWatcherEvent& event) {
        if (!grantedKnown) {
            for (const auto& kind : answers)
                for (const auto& answer : kind.second) {
                    const QXL::QXLIDScope* scope = dynamic_cast<const QXL::QXLIDScope*>(answer.first.get());
                    if (answer.second != 0 || !scope) continue;
                    granted.insert(ScopeKey{kind.first, scope->kind, scope->kind == 0 ? QXL::QXLEID() : scope->eid});
                }
            grantedKnown = true;
        }
        return granted.count(keyOf(event)) != 0;
    }

    int check_access(QXL::QXLComplexRequestHandlerSP request);
    int verify_session(QXL::QXLComplexRequestHandlerSP request);
    int write_result(QXL::QXLComplexRequestHandlerSP request) { return op->getEvents(request); }
    int reply_error(QXL::QXLComplexRequestHandlerSP request);

    // The answer's skeleton: a reply to the request with the watcher's
    // element under "data"; the iterator is left at that element. Null
    // when it cannot be made.
    QXL::QXLMessage* replySkeleton(std::unique_ptr<QXL::QXLMessageIterator>& at) const {
        QXL::auto_destroy<QXL::QXLMessage> reply(request ? request->genReply(op->getID()) : nullptr);
        if (!reply.get()) return nullptr;
        at.reset(reply->newIterator());
        if (!at || at->newChild(kData) != 0 || at->newChild(op->getID()) != 0) return nullptr;
        return reply.release();
    }

    // The step's failure: the agent's own error when it answered one, else
    // the request could not be sent.
    static int failed(QXL::QXLComplexRequestHandlerSP request, const QXL::QXLRequestAgent& client, const char* text) {
        if (client.lastErrorCode() != 0)
            request->setLastUserError(QXL::QXLRequestErrorData(client.lastErrorCode(), client.lastErrorText()));
        else
            request->setLastUserError(QXL::QXLRequestErrorData(QXCPWatcher::REQUEST_ERROR, text));
        return QXL::QXL_STEP_FAILED;
    }
};

int GetEventsContext::check_access(QXL::QXLComplexRequestHandlerSP request) {
    std::map<int, std::vector<QXL::QXLScopeSP> > scopes;
    scopes[QXCPWatcherEvent::ENV_ACCESS];
    scopes[QXCPWatcherEvent::GENERIC_ACCESS];
    std::set<ScopeKey> seen;
    for (const QXCPWatcherEventSP& event : events)
        if (seen.insert(keyOf(*event)).second) scopes[event->accessKind()].push_back(event->scope());
    QXL::QXLSecurityMAgent client(QXL::QXLEID::EID_INVALID, op->getLocalAccess());
    int asked = 0;
    for (const auto& kind : scopes) {
        // The agent refuses a check without scopes: a kind no item needs is
        // not asked.
        if (kind.second.empty()) continue;
        Answers& results = answers[kind.first];
        const std::vector<unsigned int> operations(1, static_cast<unsigned int>(kind.first));
        if (client.session(session).async(request, std::string())
                .clusterAccessCheck(results, operations, nullptr, kind.second, "qxcpwatcher") != 0) {
            QXCP_LOG_FAILED_CALL("proxy.clusterAccessCheck");
            return failed(request, client, "cannot send request to securitym");
        }
        ++asked;
    }
    pending = asked;
    return QXL::QXL_STEP_SENT;
}

int GetEventsContext::verify_session(QXL::QXLComplexRequestHandlerSP request) {
    QXL::QXLSessionMAgent client(QXL::QXLEID::EID_INVALID, op->getLocalAccess());
    if (client.session(session).async(request, std::string()).verify(session) != 0) {
        QXCP_LOG_FAILED_CALL("proxy.verfiy");
        return failed(request, client, "cannot send request to sessionm");
    }
    return QXL::QXL_STEP_SENT;
}

int GetEventsContext::reply_error(QXL::QXLComplexRequestHandlerSP request) {
    std::unique_ptr<QXL::QXLMessageIterator> at;
    QXL::auto_destroy<QXL::QXLMessage> reply(replySkeleton(at));
    if (!reply.get()) return QXL::QXL_STEP_ERROR_REPORTED;
    QXL::QXLRequestErrorData error = request->getLastUserError();
    // An answer that failed after the step returned carries no text of the
    // step's own: the agent's error of this thread's last request tells it.
    if (error.code == 0) error = QXL::QXLRequestErrorData(QXL::getLastErrorData().code, QXL::getLastErrorData().message);
    if (newSession && sessionIsGone(error.code)) {
        // A session the agent does not know gets nothing, and no cursor.
        mainLog.log(kTrace, "QXCPWatcher::getEvents: session %s is not known, no cursor made",
                    masked_ticket(session).c_str());
        at->newChild(kEvents);
    } else {
        op->addError(*at, error);
    }
    at.reset();
    op->post(reply.release(), -1);
    return QXL::QXL_STEP_ERROR_REPORTED;
}

}  // namespace

int QXCPWatcher::get(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    std::string session;
    if (request.getValue(session, std::string("session")) != 0 || session.empty()) {
        addError(answer, SESSION_ERROR, "session not specified or empty");
        return 0;
    }
    boost::intrusive_ptr<GetEventsContext> context(new GetEventsContext(this, session));
    typedef GetEventsContext C;
    typedef QXL::QXLComplexRequestHandler::QXLStepInfo Step;
    QXL::QXLComplexRequestHandlerSP handler(new QXL::QXLComplexRequestHandler(
        nullptr, context, QXL::QXLComplexRequestDelegate::fromMethod<C, &C::reply_error>(context.get()),
        QXL::QXLComplexRequestDelegate(), QXL::QXLComplexRequestDelegate(), QXL::QXLComplexRequestDelegate()));

    if (m_queue.hasCursor(session)) {
        // The session's items are out with a get that waits for the agent:
        // nothing new for this one.
        if (!claimSession(session)) return 0;
        context->claimed = true;
        context->mark = m_queue.peekNewEvents(session, context->events);
        if (context->events.empty()) return 0;
        handler->addStepInfo("check access",
                             Step(QXL::QXLComplexRequestDelegate::fromMethod<C, &C::check_access>(context.get()), 8));
    } else {
        context->newSession = true;
        handler->addStepInfo("verify session",
                             Step(QXL::QXLComplexRequestDelegate::fromMethod<C, &C::verify_session>(context.get()), 8));
    }
    handler->addStepInfo("write result",
                         Step(QXL::QXLComplexRequestDelegate::fromMethod<C, &C::write_result>(context.get()), 8));

    QXL::QXLMessage* whole = request.getMessage();
    context->request.reset(whole ? whole->copy(false) : nullptr, QXL::ifDestroy<QXL::QXLMessage>);
    asyncCommand();
    if (!context->request || handler->start() != 0) {
        // Nothing will be posted: the framework answers after all.
        m_asyncCommand = false;
        addError(answer, REQUEST_ERROR, "something is wrong");
    }
    return 0;
}

int QXCPWatcher::getEvents(QXL::QXLComplexRequestHandlerSP request) {
    GetEventsContext* context = GetEventsContext::of(request);
    if (!context) return QXL::QXL_STEP_FAILED;
    if (--context->pending >= 1) return QXL::QXL_STEP_WAIT;

    std::unique_ptr<QXL::QXLMessageIterator> at;
    QXL::auto_destroy<QXL::QXLMessage> reply(context->replySkeleton(at));
    if (!reply.get() || at->newChild(kEvents) != 0) {
        request->setLastUserError(QXL::QXLRequestErrorData(REQUEST_ERROR, "something is wrong"));
        return QXL::QXL_STEP_FAILED;
    }
    unsigned int written = 0;
    if (context->newSession) {
        // The agent knows the session now: its cursor starts at the end.
        m_queue.getCursor(context->session);
    } else {
        for (const QXCPWatcherEventSP& event : context->events) {
            if (!context->allowed(*event)) continue;
            event->id = static_cast<int>(written);
            if (at->newChild(kEvent) != 0) break;
            // An item that cannot be written whole stays as far as it got.
            QXCPWatcherEvent::Writer()(*at, *event);
            at->seekParent();
            ++written;
        }
        m_queue.commit(context->session, context->mark);
    }
    mainLog.log(kTrace, "QXCPWatcher::getEvents: %d event(s) found, %u event(s) returned for session %s",
                static_cast<int>(context->events.size()), written, masked_ticket(context->session).c_str());
    at.reset();
    post(reply.release(), -1);
    return QXL::QXL_STEP_DONE;
}
