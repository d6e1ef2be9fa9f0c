// QXL::QXLComplexRequestHandler: a multi-step asynchronous agent request.
//
// The request is a list of steps, each a function of the handler. A step
// does some work (usually sends agent requests made asynchronous with this
// handler as their request handler) and answers what should happen next:
//
//   17 QXL_STEP_DONE      the step's work is done: the next step runs at
//                         once; after the last step the request is finished
//   21 QXL_STEP_SENT      the step sent agent requests: the next step runs
//                         once for each answer that arrives
//   20 QXL_STEP_WAIT      the request waits in the same step: it runs again
//                         for the next answer
//   32 QXL_STEP_FAILED    the request failed (any other value counts as
//                         failed too): the error callback runs, usually
//                         reporting getLastUserError()
//
// Answers reach the handler as the request machinery reports them
// (handleFinish for an answer, the error handlers for a request that got
// none). An answer that arrives while a step still runs (the machinery may
// answer before the step returns) is kept and delivered once the step has
// returned. A request that failed without an answer fails the whole complex
// request, once.
//
// While it runs, the request keeps itself alive; it lets go when it is
// finished or failed, so the caller may drop its own pointer after start().
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/delegate.h"
#include "qxl/op_errors.h"
#include "sdk/request.h"
#include "sdk/request_handler.h"

namespace QXL {

class QXLComplexRequestHandler;
typedef boost::intrusive_ptr<QXLComplexRequestHandler> QXLComplexRequestHandlerSP;
// A step, the error callback and the notification callbacks.
typedef QXLDelegate1FreeThreaded<int, QXLComplexRequestHandlerSP> QXLComplexRequestDelegate;

enum {
    QXL_STEP_ERROR_REPORTED = 16,  // what error callbacks answer after reporting the error
    QXL_STEP_DONE = 17,
    QXL_STEP_WAIT = 20,
    QXL_STEP_SENT = 21,
    QXL_STEP_FAILED = 32,
};

class QXLComplexRequestHandler : public QXLRequestHandlerAgentPrototype {
public:
    struct QXLStepInfo {
        QXLStepInfo(const QXLComplexRequestDelegate& step, int flags) : step(step), flags(flags) {}
        QXLComplexRequestDelegate step;
        // Kept for the callers' sake; the handler never calls it.
        QXLComplexRequestDelegate second;
        // The caller's flags; the handler keeps them and reads none.
        int flags;
    };

    // `handler` (may be null) is told handleFinish() when the request
    // finishes and defaultHandleError(-1) when it fails. `context` is the
    // caller's own object, handed back by getContext(). `onError` runs when
    // the request fails; `onStart`, `onAnswer` and `onFinish` (each may be
    // empty) when it starts, for each answer that arrives, and when it
    // finishes.
    QXLComplexRequestHandler(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler,
                             const boost::intrusive_ptr<QXLRefCounter>& context, const QXLComplexRequestDelegate& onError,
                             const QXLComplexRequestDelegate& onStart, const QXLComplexRequestDelegate& onAnswer,
                             const QXLComplexRequestDelegate& onFinish);
    ~QXLComplexRequestHandler() override;

    // Appends a step; steps run in the order they were added. -1 once the
    // request has started or for an empty step.
    int addStepInfo(const std::string& name, const QXLStepInfo& step);
    // Runs the first step. 0, or -1 when there is no step or the request
    // has started already.
    int start();

    // The caller's context object (the same for the request's whole life).
    boost::intrusive_ptr<QXLRefCounter> getContext() { return m_context; }
    using QXLRequestHandlerPrototype::getContext;
    QXLRequestErrorData& getLastUserError() { return m_lastUserError; }
    void setLastUserError(const QXLRequestErrorData& error) { m_lastUserError = error; }

    // The name of the step that runs or waits ("" before start and after the
    // last step).
    std::string currentStep() const;
    bool isFinished() const { return m_state == FINISHED; }
    bool isFailed() const { return m_state == FAILED; }

    // From the request machinery: an answer arrived.
    void handleFinish() override;
    void handleAnswer(QXLMessage* answer) override;
    void handleData(QXLMessage* data) override;
    // A request ended without an answer (QXL_REQUEST_* code).
    void defaultHandleError(int code) override;

private:
    enum State { NEW, RUNNING, FINISHED, FAILED };
    struct Step {
        std::string name;
        QXLStepInfo info;
    };

    // Handles a step's result, running further steps as long as their turn
    // has come.
    void advance(int result);
    int runCurrent();
    void finish();
    void fail();

    boost::intrusive_ptr<QXLRequestHandlerPrototype> m_handler;
    boost::intrusive_ptr<QXLRefCounter> m_context;
    QXLComplexRequestDelegate m_onError;
    QXLComplexRequestDelegate m_onStart;
    QXLComplexRequestDelegate m_onAnswer;
    QXLComplexRequestDelegate m_onFinish;
    QXLRequestErrorData m_lastUserError;
    std::vector<Step> m_steps;
    size_t m_current;
    State m_state;
    bool m_inStep;          // a step is being called
    bool m_waiting;         // the current step waits for an answer
    int m_answers;          // answers that arrived and were not delivered yet
    int m_answerError;      // a request ended without an answer (0: none)
    QXLComplexRequestHandlerSP m_self;  // set while the request runs
};

}  // namespace QXL
