// servconn: closing the "xslt." operations that a previous run of the
// daemon left open in the agent's operation log.
#include <new>
#include <sstream>

#include "QXCPQXAServConnection.h"
#include "logger.h"
#include "qxl/manager_clients.h"
#include "sync_access.h"

namespace {
const char kLost[] = "connection to QXAgent is lost";
const char kRestarted[] = "The qxcp service was restarted.";
}  // namespace

// Answers and data given to this handler are owned by it and only destroyed.
void DoNothingHandler::handleAnswer(QXL::QXLMessage* answer) { QXL::ifDestroy(answer); }

void DoNothingHandler::handleData(QXL::QXLMessage* data) { QXL::ifDestroy(data); }

// Runs the clean-up as two steps of one request, the first filling m_result and the second reading
// it. m_finishStaleTasks is cleared only when there is nothing to close or the update was sent, so
// after a failure a later call tries again.
void QXCPQXAServConnection::finishStaleTasks() {
    if (!m_finishStaleTasks || !m_agentConnection) return;
    typedef FinishStaleTasksHandler H;
    boost::intrusive_ptr<H> handler(new (std::nothrow) H(this));
    QXL::QXLComplexRequestHandlerSP context;
    if (handler)
        context = new (std::nothrow) QXL::QXLComplexRequestHandler(
            nullptr, handler, QXL::QXLComplexRequestDelegate::fromMethod<H, &H::noop>(handler.get()),
            QXL::QXLComplexRequestDelegate(), QXL::QXLComplexRequestDelegate(), QXL::QXLComplexRequestDelegate());
    // Covers both allocations: without a handler the context was never made and is null as well.
    if (!context) {
        QXCP_LOG_LOCATED("new QXLComplexRequestHandlerSP::element_type has failed.");
        return;
    }
    context->addStepInfo("query stale tasks ids",
                         QXL::QXLComplexRequestHandler::QXLStepInfo(
                             QXL::QXLComplexRequestDelegate::fromMethod<H, &H::query_pager>(handler.get()), 8));
    context->addStepInfo("tell op_log to finish stale tasks",
                         QXL::QXLComplexRequestHandler::QXLStepInfo(
                             QXL::QXLComplexRequestDelegate::fromMethod<H, &H::finish_stale_tasks>(handler.get()), 8));
    if (context->start() != 0) QXCP_LOG_LOCATED("context->start has failed.");
}

// Gives null when the request carries a context of another type; both steps then fail instead of
// using it.
QXCPQXAServConnection::FinishStaleTasksHandler* QXCPQXAServConnection::FinishStaleTasksHandler::of(
    const QXL::QXLComplexRequestHandlerSP& request) {
    return dynamic_cast<FinishStaleTasksHandler*>(request->getContext().get());
}

int QXCPQXAServConnection::FinishStaleTasksHandler::query_pager(QXL::QXLComplexRequestHandlerSP request) {
    // Checked again in each step that sends, because the link may have gone since finishStaleTasks
    // looked.
    if (!m_op->m_agentConnection) {
        request->setLastUserError(QXL::QXLRequestErrorData(101, kLost));
        return QXL::QXL_STEP_FAILED;
    }
    QXL::QXLPagerAgent proxy(QXL::QXLEID::EID_INVALID, new QXCPSyncAccess(QXL::QXLAccesserSP(m_op->m_agentConnection)));
    // The parentheses matter: "and" binds tighter than "or" in SQL, so without them a row of
    // status 2 would match whatever its operation. The pattern takes names that start with
    // "xslt.".
    std::ostringstream where;
    where << "pager.op_log.op like 'xslt.%' and pager.op_log.latest = true and "
          << "(pager.op_log.status = " << 1 << " or pager.op_log.status = " << 2 << ")";
    FinishStaleTasksHandler* context = of(request);
    if (!context) return QXL::QXL_STEP_FAILED;
    // A single column is asked for, which is why make_progress can take the first cell of a row as
    // the operation's id.
    const std::vector<std::string> columns(1, "pager.op_log.id");
    // The result goes into the handler and not into a local, as it must still be there when the
    // next step runs.
    if (proxy.async(request, std::string())
            .select(context->m_result, columns, where.str(), nullptr, QXL::QXLPagerLimit(2147483647, 0)) == 0)
        return QXL::QXL_STEP_SENT;
    QXCP_LOG_LOCATED("proxy.select has failed.");
    request->setLastUserError(QXL::QXLRequestErrorData(1, "cannot send request to pager"));
    return QXL::QXL_STEP_FAILED;
}

int QXCPQXAServConnection::FinishStaleTasksHandler::finish_stale_tasks(QXL::QXLComplexRequestHandlerSP request) {
    FinishStaleTasksHandler* context = of(request);
    if (!context) return QXL::QXL_STEP_FAILED;
    // Comes before the link check: with no rows nothing has to be sent, so the work is finished
    // even if the link is gone.
    if (context->m_result.rows.empty()) {
        m_op->m_finishStaleTasks = false;
        return QXL::QXL_STEP_DONE;
    }
    if (!m_op->m_agentConnection) {
        request->setLastUserError(QXL::QXLRequestErrorData(101, kLost));
        return QXL::QXL_STEP_FAILED;
    }
    std::vector<QXL::QXLRequestProgressData> ops;
    ops.reserve(context->m_result.rows.size());
    for (const auto& row : context->m_result.rows) make_progress(row, ops);

    QXL::QXLOpLogAgent proxy(QXL::QXLEID::EID_INVALID, new QXCPSyncAccess(QXL::QXLAccesserSP(m_op->m_agentConnection)));
    // The step is done once the request is sent; the answer goes to DoNothingHandler and does not
    // affect the outcome.
    if (proxy.async(new DoNothingHandler(), std::string()).putOps(ops) == 0) {
        m_op->m_finishStaleTasks = false;
        return QXL::QXL_STEP_DONE;
    }
    QXCP_LOG_LOCATED("proxy.putOps has failed.");
    request->setLastUserError(QXL::QXLRequestErrorData(1, "cannot send request to op_log"));
    return QXL::QXL_STEP_FAILED;
}

void QXCPQXAServConnection::FinishStaleTasksHandler::make_progress(const std::vector<QXL::QXLPagerResult::Cell>& row,
                                                                   std::vector<QXL::QXLRequestProgressData>& out) {
    // A row without cells has no id to report and adds nothing, so `out` may end up shorter than
    // the result.
    if (row.empty()) return;
    QXL::QXLRequestProgressData progress{std::string()};
    progress.id = row.front().value;
    progress.info = QXL::QXLInfo(kRestarted, std::string(), true);
    progress.progress = 100;
    // Status 4 is outside the 1 and 2 that query_pager selects, so an operation stored with it is
    // not found again.
    progress.status = 4;
    progress.code = 0;
    out.push_back(progress);
}

int QXCPQXAServConnection::FinishStaleTasksHandler::noop(QXL::QXLComplexRequestHandlerSP) { return 0; }
