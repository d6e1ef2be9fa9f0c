// QXLComplexRequestHandler: runs the steps of a multi-step request as their
// answers arrive.
#include "qxl/complex_request.h"

namespace QXL {

QXLComplexRequestHandler::QXLComplexRequestHandler(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler,
                                                   const boost::intrusive_ptr<QXLRefCounter>& context,
                                                   const QXLComplexRequestDelegate& onError,
                                                   const QXLComplexRequestDelegate& onStart,
                                                   const QXLComplexRequestDelegate& onAnswer,
                                                   const QXLComplexRequestDelegate& onFinish)
    : m_handler(handler),
      m_context(context),
      m_onError(onError),
      m_onStart(onStart),
      m_onAnswer(onAnswer),
      m_onFinish(onFinish),
      m_current(0),
      m_state(NEW),
      m_inStep(false),
      m_waiting(false),
      m_answers(0),
      m_answerError(0) {}

QXLComplexRequestHandler::~QXLComplexRequestHandler() {}

// Steps can be added only before start(). An empty delegate is refused here because runCurrent()
// calls the stored one without checking it.
int QXLComplexRequestHandler::addStepInfo(const std::string& name, const QXLStepInfo& step) {
    if (m_state != NEW || step.step.empty()) return -1;
    m_steps.push_back(Step{name, step});
    return 0;
}

int QXLComplexRequestHandler::start() {
    if (m_state != NEW || m_steps.empty()) return -1;
    m_state = RUNNING;
    // The object holds itself while it waits for answers; finish() and fail() let go of this
    // reference.
    m_self = this;
    QXLComplexRequestHandlerSP keep(this);
    if (!m_onStart.empty()) m_onStart(keep);
    advance(runCurrent());
    return 0;
}

// After a step answers QXL_STEP_SENT this already names the following step, and it is empty while
// the answer to the last one is awaited.
std::string QXLComplexRequestHandler::currentStep() const {
    if (m_state == NEW || m_current >= m_steps.size()) return std::string();
    return m_steps[m_current].name;
}

// While m_inStep is set, an answer or error that arrives is only recorded, so advance() is not
// entered again from inside a step.
int QXLComplexRequestHandler::runCurrent() {
    QXLComplexRequestHandlerSP keep(this);
    m_inStep = true;
    int result = m_steps[m_current].info.step(keep);
    m_inStep = false;
    return result;
}

// DONE runs the next step at once, SENT moves on but needs an answer first, and WAIT runs the same
// step again after an answer. With two steps, a SENT from the first makes m_current 1 and sets
// m_waiting; handleFinish() then raises m_answers to 1, and this loop takes it back to 0 and runs
// the second.
void QXLComplexRequestHandler::advance(int result) {
    QXLComplexRequestHandlerSP keep(this);
    for (;;) {
        if (m_state != RUNNING) return;
        if (result == QXL_STEP_DONE) {
            if (++m_current >= m_steps.size()) return finish();
            result = runCurrent();
            continue;
        }
        if (result != QXL_STEP_SENT && result != QXL_STEP_WAIT) return fail();
        if (result == QXL_STEP_SENT) ++m_current;
        if (m_answerError != 0) return fail();
        if (m_answers == 0) {
            m_waiting = true;
            return;
        }
        // Answers that came early stay counted and are used up one per pass.
        --m_answers;
        if (!m_onAnswer.empty()) m_onAnswer(keep);
        // When the last step answered SENT, m_current is already past the end and its answer
        // completes the request.
        if (m_current >= m_steps.size()) return finish();
        result = runCurrent();
    }
}

void QXLComplexRequestHandler::handleFinish() {
    if (m_state != RUNNING) return;
    ++m_answers;
    if (!m_waiting || m_inStep) return;
    m_waiting = false;
    advance(QXL_STEP_WAIT);
}

void QXLComplexRequestHandler::handleAnswer(QXLMessage* answer) {
    // The request machinery has read the answer into the caller's record;
    // the message itself is of no use here.
    { QXLMessagePtr unused(answer); }
    handleFinish();
}

void QXLComplexRequestHandler::handleData(QXLMessage* data) { QXLMessagePtr dropped(data); }

void QXLComplexRequestHandler::defaultHandleError(int code) {
    if (m_state != RUNNING) return;
    // Zero in m_answerError means no error, so a code of 0 is stored as -1.
    m_answerError = code ? code : -1;
    if (!m_waiting || m_inStep) return;
    m_waiting = false;
    fail();
}

void QXLComplexRequestHandler::finish() {
    QXLComplexRequestHandlerSP keep(this);
    // The state changes before the delegates run, so an answer arriving from inside them is
    // ignored.
    m_state = FINISHED;
    m_waiting = false;
    if (!m_onFinish.empty()) m_onFinish(keep);
    if (m_handler) m_handler->handleFinish();
    m_self.reset();
}

void QXLComplexRequestHandler::fail() {
    QXLComplexRequestHandlerSP keep(this);
    m_state = FAILED;
    m_waiting = false;
    if (!m_onError.empty()) m_onError(keep);
    if (m_handler) m_handler->defaultHandleError(-1);
    m_self.reset();
}

}  // namespace QXL
