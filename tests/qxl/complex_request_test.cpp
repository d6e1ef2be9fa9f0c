/*
 * Drives QXLComplexRequestHandler with scripted steps and compares the exact order in which steps
 * and callbacks run. Each test fills a Script with the results its steps shall return, builds a
 * handler around it with make, calls start, and then plays the request machinery by calling
 * handleFinish for an answer or defaultHandleError for a failure. The Script is the handler's
 * context, so the step function finds it through the handler, while the error and finish callbacks
 * get it as their object pointer. All of them append to the one list of calls.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qxl/complex_request.h"

namespace {

using namespace QXL;

// The caller's context object: scripted step results, a record of what ran,
// and answers the machinery delivers while a step runs.
struct Script : QXLRefCounter {
    std::map<std::string, std::deque<int>> results;  // per step, in call order
    std::vector<std::string> calls;
    std::map<std::string, int> answersDuringStep;     // handleFinish calls made inside the step
    std::map<std::string, int> errorDuringStep;       // a request failing inside the step
    bool* freed = nullptr;
    ~Script() override {
        // Lets a test see when the last reference to the context goes.
        if (freed) *freed = true;
    }

    static Script& of(const QXLComplexRequestHandlerSP& h) { return *static_cast<Script*>(h->getContext().get()); }

    // Plays one run of the current step: it notes the name, delivers the scripted answers and
    // failure while the step is still running, then takes the next result off the queue. A step
    // that runs more often than scripted answers QXL_STEP_FAILED, so a surplus run shows up as a
    // failed request.
    static int step(const QXLComplexRequestHandlerSP& h) {
        Script& s = of(h);
        const std::string name = h->currentStep();
        s.calls.push_back(name);
        for (int i = s.answersDuringStep[name]; i > 0; --i) h->handleFinish();
        if (int code = s.errorDuringStep[name]) h->defaultHandleError(code);
        std::deque<int>& left = s.results[name];
        if (left.empty()) return QXL_STEP_FAILED;
        int r = left.front();
        left.pop_front();
        return r;
    }
    static int onError(void* o, QXLComplexRequestHandlerSP h) {
        static_cast<Script*>(o)->calls.push_back("error:" + std::to_string(h->getLastUserError().code));
        return QXL_STEP_ERROR_REPORTED;
    }
    static int onFinish(void* o, QXLComplexRequestHandlerSP) {
        static_cast<Script*>(o)->calls.push_back("finished");
        return 0;
    }
};

int stepStub(void*, QXLComplexRequestHandlerSP h) {
    Script& s = Script::of(h);
    // Sets the user error just before the last scripted result of "fails" is used, so the error
    // callback can report it: with {QXL_STEP_FAILED} one result is left, the error becomes 101 and
    // the calls end in "error:101". Other steps set none and show up as "error:0".
    if (s.results[h->currentStep()].size() == 1 && h->currentStep() == "fails") h->setLastUserError({101, "lost"});
    return Script::step(h);
}

// The handler holds a reference to the script as its context. The steps are bound to a null object
// because stepStub reaches the script through the handler it is given.
QXLComplexRequestHandlerSP make(Script* script, const std::vector<std::string>& steps) {
    QXLComplexRequestHandlerSP h(new QXLComplexRequestHandler(
        nullptr, script, QXLComplexRequestDelegate::fromStub(script, &Script::onError), QXLComplexRequestDelegate(),
        QXLComplexRequestDelegate(), QXLComplexRequestDelegate::fromStub(script, &Script::onFinish)));
    for (const std::string& name : steps)
        EXPECT_EQ(0, h->addStepInfo(name, QXLComplexRequestHandler::QXLStepInfo(
                                              QXLComplexRequestDelegate::fromStub(nullptr, &stepStub), 8)));
    return h;
}

typedef std::vector<std::string> Calls;

TEST(ComplexRequest, StepsRunAsTheirAnswersArrive) {
    boost::intrusive_ptr<Script> s(new Script);
    s->results["send"] = {QXL_STEP_SENT};
    s->results["collect"] = {QXL_STEP_WAIT, QXL_STEP_DONE};
    QXLComplexRequestHandlerSP h = make(s.get(), {"send", "collect"});
    ASSERT_EQ(0, h->start());
    EXPECT_EQ(Calls({"send"}), s->calls) << "the next step waits for an answer";
    // The handler has already moved on to the step that the awaited answer will run.
    EXPECT_EQ("collect", h->currentStep());
    h->handleFinish();
    EXPECT_EQ(Calls({"send", "collect"}), s->calls);
    EXPECT_FALSE(h->isFinished()) << "20 waits in the same step";
    h->handleFinish();
    EXPECT_EQ(Calls({"send", "collect", "collect", "finished"}), s->calls);
    EXPECT_TRUE(h->isFinished());
    h->handleFinish();
    EXPECT_EQ(4u, s->calls.size()) << "a finished request ignores late answers";
}

TEST(ComplexRequest, AnswersGivenWhileTheStepRunsAreDeliveredAfterIt) {
    // The request machinery of this library answers before the step returns.
    boost::intrusive_ptr<Script> s(new Script);
    s->results["query"] = {QXL_STEP_SENT};
    s->answersDuringStep["query"] = 1;
    s->results["write"] = {QXL_STEP_DONE};
    // "query" sends and has its answer before it returns, so "write" follows at once;
    // QXL_STEP_DONE needs no answer, so "third" runs within the same start call.
    s->results["third"] = {QXL_STEP_DONE};
    QXLComplexRequestHandlerSP h = make(s.get(), {"query", "write", "third"});
    ASSERT_EQ(0, h->start());
    EXPECT_EQ(Calls({"query", "write", "third", "finished"}), s->calls) << "17 goes straight on to the next step";
    EXPECT_TRUE(h->isFinished());
}

TEST(ComplexRequest, FailuresRunTheErrorCallbackOnce) {
    struct Case {
        const char* name;
        std::map<std::string, std::deque<int>> results;
        std::map<std::string, int> errorDuringStep;
        bool errorWhileWaiting;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"step answers 32", {{"fails", {QXL_STEP_FAILED}}}, {}, false, {"fails", "error:101"}},
        {"unknown result", {{"a", {5}}}, {}, false, {"a", "error:0"}},
        {"request failed inside the step", {{"a", {QXL_STEP_SENT}}}, {{"a", QXL_REQUEST_BROKEN}}, false,
         {"a", "error:0"}},
        {"request failed while waiting", {{"a", {QXL_STEP_SENT}}}, {}, true, {"a", "error:0"}},
        {"second step fails", {{"a", {QXL_STEP_DONE}}, {"fails", {QXL_STEP_FAILED}}}, {}, false,
         {"a", "fails", "error:101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::intrusive_ptr<Script> s(new Script);
        s->results = c.results;
        s->errorDuringStep = c.errorDuringStep;
        std::vector<std::string> names;
        // The map yields its keys in alphabetical order, so "a" comes before "fails" as the
        // expected calls need. "never" is added last and must not run in any case.
        for (const auto& r : c.results) names.push_back(r.first);
        names.push_back("never");
        QXLComplexRequestHandlerSP h = make(s.get(), names);
        ASSERT_EQ(0, h->start());
        if (c.errorWhileWaiting) h->defaultHandleError(QXL_REQUEST_TIMEOUT);
        // A late answer and a second failure after the request has failed must add nothing to the
        // calls.
        h->handleFinish();
        h->defaultHandleError(QXL_REQUEST_BROKEN);
        EXPECT_EQ(c.calls, s->calls);
        EXPECT_TRUE(h->isFailed());
    }
}

TEST(ComplexRequest, KeepsItselfAliveWhileItWaitsAndNoLonger) {
    bool freed = false;
    QXLComplexRequestHandler* raw = nullptr;
    {
        Script* s = new Script;
        s->freed = &freed;
        s->results["send"] = {QXL_STEP_SENT};
        s->results["end"] = {QXL_STEP_DONE};
        QXLComplexRequestHandlerSP h = make(s, {"send", "end"});
        // A plain pointer that holds no reference. It stays valid after the block only because the
        // waiting request keeps itself alive, and it must not be used once handleFinish below has
        // ended the request.
        raw = h.get();
        ASSERT_EQ(0, h->start());
    }
    EXPECT_FALSE(freed) << "the caller dropped its pointer, the request waits on";
    raw->handleFinish();
    EXPECT_TRUE(freed) << "finished: the request and its context are gone";
}

TEST(ComplexRequest, StartAndStepsRefuseMisuse) {
    boost::intrusive_ptr<Script> s(new Script);
    QXLComplexRequestHandlerSP empty = make(s.get(), {});
    EXPECT_EQ(-1, empty->start()) << "no step";
    EXPECT_EQ(-1, empty->addStepInfo("x", QXLComplexRequestHandler::QXLStepInfo(QXLComplexRequestDelegate(), 8)))
        << "empty step";

    s->results["a"] = {QXL_STEP_SENT};
    QXLComplexRequestHandlerSP h = make(s.get(), {"a"});
    ASSERT_EQ(0, h->start());
    EXPECT_EQ(-1, h->start());
    // The list of steps is closed once the request has started.
    EXPECT_EQ(-1, h->addStepInfo("late", QXLComplexRequestHandler::QXLStepInfo(
                                             QXLComplexRequestDelegate::fromStub(nullptr, &stepStub), 8)));
    h->handleFinish();
    EXPECT_TRUE(h->isFinished()) << "the answer to the last step's request ends the request";
    EXPECT_EQ(h->getContext().get(), s.get());
}

}  // namespace
