// Operators in one process: command dispatch from the method table, ok and
// error answers, the configuration copy, packets, error tables, factories
// and the framework's handler defaults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/operator_functional.h"
#include "sdk/auto_destroy.h"
#include "sdk/request.h"

namespace {

constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");
constexpr int kError = QXL::elementId("error");

using namespace QXL;

// Answers null when the text does not parse, after destroying the message made for it. Otherwise
// the caller owns the result.
QXLMessage* parseXml(const std::string& text) {
    QXLBinary* m = new QXLBinary();
    std::vector<char> buffer(text.begin(), text.end());
    // parse() is given a writable, NUL-terminated buffer. The string is copied into a vector
    // because its own contents must not be handed out for writing.
    buffer.push_back('\0');
    if (m->parse(buffer.data()) != 0) {
        m->destroy();
        return nullptr;
    }
    return m;
}

// A value that cannot be read gives a marker instead of an empty string, so a comparison tells a
// missing element from an empty one.
std::string valueAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    std::string v;
    if (!it || it->getValue(v, path) != 0) return "<none>";
    return v;
}

int intAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    int v = 0;
    // Distinct from the codes and sums the tests expect, so a missing element cannot pass for a
    // real value such as 0.
    if (!it || it->getValue(v, path) != 0) return -12345;
    return v;
}

bool has(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    return it && it->seek(path) == 0;
}

// Keeps what is sent through it.
class CaptureAccesser : public QXLAccesserPrototype {
public:
    CaptureAccesser() : QXLAccesserPrototype(QXLOperatorSP(), QXLOpFactorySP()) {}
    // The captured messages belong to this object. Pointers taken from `sent` are good only while
    // it lives.
    ~CaptureAccesser() override {
        for (QXLMessage* m : sent) m->destroy();
    }
    bool send(QXLMessage* m, int) override {
        // Returning true tells the operator that the message was taken over, so the sender must
        // not destroy it.
        sent.push_back(m);
        return true;
    }
    std::vector<QXLMessage*> sent;
};

const scalarPair<QXLErrorMap> kCalcErrors[] = {
    {10000, "Error: %s is not a number"},
    {10001, "Error: division by zero"},
    {10000, "never used: the first entry of a code wins"},
};

class Calc : public QXLOperatorDemandPrototype {
public:
    Calc() {
        // The id does double duty: it is the origin of the answers and the name of the node under
        // /data that collects the results.
        setID("calc");
        // A static table, as operators declare theirs: a repeated command
        // keeps its first entry.
        static const scalarPair<MethodTable> methods[] = {
            {"add", QXLOpMethodInfo(&Calc::add, 100, 0)},
            {"div", QXLOpMethodInfo(&Calc::div)},
            {"add", QXLOpMethodInfo(&Calc::div)},
        };
        addMethods(methods);
        // A method need not be a member function. This one takes just the two iterators, the next
        // one the operator as well.
        addMethod("ok", QXLOpMethodInfo([](QXLMessageIterator&, QXLMessageIterator& answer) { return addOk(answer); }));
        // A result other than 0 that comes without an error of its own is turned into error 500 by
        // the framework, with the command's name in the text.
        addMethod("broken", QXLOpMethodInfo([](QXLOperatorFunctionalPrototype&, QXLMessageIterator&,
                                               QXLMessageIterator&) { return 7; }));
    }

    int add(QXLMessageIterator& request, QXLMessageIterator& answer) {
        int a = 0, b = 0;
        // The operands are checked in order and the first bad one ends the method, so a request
        // lacking both reports only `a`. The list fills the %s of the table's text: "Error: a is
        // not a number".
        if (request.getValue(a, std::string("a")) != 0) return addError(answer, errors(), 10000, {"a"});
        if (request.getValue(b, std::string("b")) != 0) return addError(answer, errors(), 10000, {"b"});
        return answer.putValue(a + b, std::string("sum"));
    }
    // Returns nothing, so a failure can be told only through the answer. An operand that is
    // missing stays 0, which means a request without `b` also ends in the division by zero error.
    void div(QXLMessageIterator& request, QXLMessageIterator& answer) {
        int a = 0, b = 0;
        request.getValue(a, std::string("a"));
        request.getValue(b, std::string("b"));
        if (b == 0) {
            addError(answer, errors(), 10001);
            return;
        }
        answer.putValue(a / b, std::string("quotient"));
    }

    // The two hooks log the command names, so a test can check which commands were bracketed and
    // in what order.
    int preProcess(QXLMessageIterator* request, QXLMessageIterator*) override {
        calls.push_back("pre:" + (request ? request->getName() : std::string()));
        return 0;
    }
    int postProcess(QXLMessageIterator* request, QXLMessageIterator*) override {
        calls.push_back("post:" + (request ? request->getName() : std::string()));
        return 0;
    }

    // Built on first use and then shared, so it does not depend on the order in which static
    // objects are initialised.
    static const QXLErrorMap& errors() {
        static const QXLErrorMap table = makeScalarMap(kCalcErrors);
        return table;
    }

    std::vector<std::string> calls;
};

struct Fixture {
    boost::intrusive_ptr<Calc> op{new Calc()};
    boost::intrusive_ptr<CaptureAccesser> from{new CaptureAccesser()};

    // Runs the request and answers the single reply (null when none).
    QXLMessage* run(const std::string& xml) {
        QXLMessage* request = parseXml(xml);
        EXPECT_NE(request, nullptr);
        // The operator takes the request over; the test does not destroy it. The reply returned
        // below still belongs to `from` and lives as long as the fixture.
        op->handleIncoming(request, from);
        // Several commands in a request still share one reply, so more than one message here would
        // mean an answer was split or sent twice.
        EXPECT_LE(from->sent.size(), 1u);
        return from->sent.empty() ? nullptr : from->sent.front();
    }
};

// Left open on purpose: each test adds its body and the closing tag. With type 2 a reply is sent;
// the request with type 0 further down gets none.
const char kHead[] = "<packet id=\"42\" type=\"2\"><origin>tester</origin><target>calc</target>";

// Four commands, of which the second is unknown and the third fails. Neither stops the ones after
// it: the sum 2 + 3 = 5 and the final ok are both in the answer.
TEST(FunctionalOperator, CommandsRunInOrderIntoOneAnswerNode) {
    Fixture f;
    QXLMessage* reply = f.run(std::string(kHead) +
                              "<data><calc><add><a>2</a><b>3</b></add><nosuch/><div><a>9</a><b>0</b></div>"
                              "<ok/></calc></data></packet>");
    ASSERT_NE(reply, nullptr);
    std::string id;
    reply->getID(id);
    EXPECT_EQ(id, "42");
    EXPECT_EQ(reply->getTarget(), "tester");
    EXPECT_EQ(reply->getOrigin(), "calc");
    EXPECT_EQ(intAt(*reply, "/data/calc/sum"), 5);
    EXPECT_TRUE(has(*reply, "/data/calc/ok"));

    // Two errors, in command order: the unknown command, then the table's.
    std::unique_ptr<QXLMessageIterator> it(reply->newIterator());
    ASSERT_EQ(it->seek(std::string("/data/calc/error")), 0);
    int code = 0;
    std::string text;
    it->getValue(code, kCode);
    it->getValue(text, kMessage);
    EXPECT_EQ(code, 401);
    EXPECT_EQ(text, "unknown command: nosuch");
    // Steps to the next element named error among the siblings, so other results lying between the
    // two would not matter.
    ASSERT_EQ(it->nextSibling(kError), 0);
    it->getValue(code, kCode);
    it->getValue(text, kMessage);
    EXPECT_EQ(code, 10001);
    EXPECT_EQ(text, "Error: division by zero");

    // Unknown commands do not get the pre/post brackets.
    EXPECT_EQ(f.op->calls, (std::vector<std::string>{"pre:add", "post:add", "pre:div", "post:div", "pre:ok",
                                                      "post:ok"}));
}

TEST(FunctionalOperator, ErrorAnswers) {
    struct Case {
        const char* body;
        // The place differs by kind: an error raised for a command lies in the operator's node,
        // one for a request without a command directly under /data.
        const char* errorPath;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"<data><calc><add><b>1</b></add></calc></data>", "/data/calc/error", 10000, "Error: a is not a number"},
        {"<data><calc><broken/></calc></data>", "/data/calc/error", 500, "internal error: command broken failed"},
        {"<data/>", "/data/error", 402, "no command in the request"},
        {"", "/data/error", 402, "no command in the request"},
        {"<data><calc/></data>", "/data/error", 402, "no command in the request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A new fixture for each case, because captured replies pile up and run() hands out the
        // first one.
        Fixture f;
        QXLMessage* reply = f.run(std::string(kHead) + c.body + "</packet>");
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(intAt(*reply, std::string(c.errorPath) + "/code"), c.code);
        EXPECT_EQ(valueAt(*reply, std::string(c.errorPath) + "/message"), c.text);
    }
}

TEST(FunctionalOperator, OperatorElementUnderAnotherNameStillRuns) {
    Fixture f;
    QXLMessage* reply = f.run(std::string(kHead) + "<data><alias><add><a>1</a><b>1</b></add></alias></data></packet>");
    ASSERT_NE(reply, nullptr);
    // The command was found under `alias`, but the answer node is named after the operator's own
    // id.
    EXPECT_EQ(intAt(*reply, "/data/calc/sum"), 2);
}

TEST(FunctionalOperator, NoReplyWantedSendsNothingButRuns) {
    Fixture f;
    QXLMessage* reply = f.run("<packet id=\"1\" type=\"0\"><data><calc><add><a>1</a><b>1</b></add><nosuch/></calc>"
                              "</data></packet>");
    EXPECT_EQ(reply, nullptr);
    // One pair of hooks, for add. The unknown command adds none, so 2 shows that the known one ran
    // although no reply was wanted.
    EXPECT_EQ(f.op->calls.size(), 2u);
}

TEST(FunctionalOperator, ReplyWithoutSenderGoesThroughOwnAccesser) {
    boost::intrusive_ptr<Calc> op(new Calc());
    boost::intrusive_ptr<CaptureAccesser> own(new CaptureAccesser());
    op->initAccesser(own);
    // process() is given no sender, so the reply has only the operator's own accesser to go
    // through.
    EXPECT_EQ(op->process(parseXml(std::string(kHead) + "<data><calc><ok/></calc></data></packet>")), 0);
    ASSERT_EQ(own->sent.size(), 1u);
    EXPECT_TRUE(has(*own->sent[0], "/data/calc/ok"));
    // Takes the accesser off again, so the operator no longer refers to it when the test's
    // pointers go.
    op->initAccesser(QXLAccesserSP());
}

TEST(Operator, PostHandsOverOrDestroys) {
    boost::intrusive_ptr<Calc> op(new Calc());
    EXPECT_EQ(op->post(parseXml("<packet/>"), -1), -1);  // no accesser: destroyed (ASan checks the leak)
    boost::intrusive_ptr<CaptureAccesser> own(new CaptureAccesser());
    op->initAccesser(own);
    // Returns 0 once the accesser has accepted the message. From then on the capture owns it and
    // destroys it.
    EXPECT_EQ(op->post(parseXml("<packet/>"), -1), 0);
    EXPECT_EQ(own->sent.size(), 1u);
    op->initAccesser(QXLAccesserSP());
}

TEST(Operator, GenPacket) {
    boost::intrusive_ptr<Calc> op(new Calc());
    auto_destroy<QXLMessage> packet(op->genPacket("webclient1", 0, "0", QXL_PROTOCOL_VERSION));
    ASSERT_NE(packet.get(), nullptr);
    EXPECT_EQ(packet->getTarget(), "webclient1");
    EXPECT_EQ(packet->getOrigin(), "calc");
    std::string id;
    int version = 0;
    packet->getID(id);
    packet->getVersion(version);
    EXPECT_EQ(id, "0");
    EXPECT_EQ(version, 40000);
    // The packet comes with an empty data node, ready to be filled.
    EXPECT_TRUE(has(*packet, "/data"));

    // An empty target must add no receiver at all, not one with an empty name.
    auto_destroy<QXLMessage> bare(op->genPacket("", 0, "0", 40000));
    EXPECT_TRUE(getMessageTargets(*bare).empty());
}

// A message whose destruction the test can see.
int g_destroyed = 0;
class CountedMessage : public QXLBinary {
public:
    void destroy() override {
        ++g_destroyed;
        QXLBinary::destroy();
    }
};

TEST(Operator, SetConfigurationKeepsItsOwnCopy) {
    boost::intrusive_ptr<Calc> op(new Calc());
    CountedMessage* mine = new CountedMessage();
    ASSERT_EQ(mine->create("config"), 0);
    // The temporary iterator lives until the end of this statement and is gone before the message
    // is handed on.
    std::unique_ptr<QXLMessageIterator>(mine->newIterator())
        ->putValue(std::string("01234567-89ab-cdef-0123-456789abcdef"), std::string("eid"));

    g_destroyed = 0;
    op->setConfiguration(mine);
    const QXLMessage* first = op->getConfiguration();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, mine);
    // The operator's EID comes from the `eid` element of the configuration it was given.
    EXPECT_EQ(op->getEID().toString(), "01234567-89ab-cdef-0123-456789abcdef");

    // The second call has to drop the first copy and make another, so `first` must not be used
    // from here on.
    op->setConfiguration(mine);  // the same message again: a new copy
    EXPECT_NE(op->getConfiguration(), nullptr);
    op->setConfiguration(nullptr);  // null frees the copy, keeps none
    EXPECT_EQ(op->getConfiguration(), nullptr);
    // The operator goes before the check, so that whatever its destructor frees is covered by the
    // count.
    op.reset();
    EXPECT_EQ(g_destroyed, 0);  // the caller's message was never freed
    EXPECT_EQ(valueAt(*mine, "/eid"), "01234567-89ab-cdef-0123-456789abcdef");
    // Still the test's own message, to be destroyed here exactly once.
    mine->destroy();
}

TEST(ErrorTables, Formatting) {
    const scalarPair<QXLErrorMap> entries[] = {
        {1, "plain"}, {2, "file %s: %s"}, {3, "percent 100%% of %s"}, {4, "bare % sign, %d kept"},
    };
    const QXLErrorMap table = makeScalarMap(entries);
    struct Case {
        int code;
        std::vector<std::string> args;
        const char* text;
    };
    // Arguments replace %s from left to right. When they run out, the text stops there and loses
    // its dangling separator: "file %s: %s" with only `a` gives "file a". A %s inside an argument
    // is not expanded again, a doubled percent sign becomes one, other percent signs stay as they
    // are, and an unknown code gives a generic text.
    const Case cases[] = {
        {1, {}, "plain"},
        {2, {"a", "b"}, "file a: b"},
        {2, {"a"}, "file a"},
        {2, {}, "file"},
        {2, {"%s", "%n"}, "file %s: %n"},
        {3, {"x"}, "percent 100% of x"},
        {4, {}, "bare % sign, %d kept"},
        {9, {}, "error 9"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatErrorWithCode(table, c.code, c.args), c.text) << c.code;
    EXPECT_EQ(formatErrorWithCode(QXLErrors::table(), 400), "invalid request");
    EXPECT_EQ(formatErrorWithCode(QXLErrors::table(), 407, {"/etc/x.conf", "Permission denied"}),
              "cannot write configuration file /etc/x.conf: Permission denied");
    // Two entries share code 10000. Getting the first one's text shows that building the map does
    // not let a later entry overwrite an earlier one.
    EXPECT_EQ(formatErrorWithCode(Calc::errors(), 10000, {"z"}), "Error: z is not a number");
}

TEST(ErrorTables, ErrorReplyCarriesCodeAndText) {
    auto_destroy<QXLMessage> request(parseXml(std::string(kHead) + "<data/></packet>"));
    // The reply goes back to the request's origin, and the name given here becomes its own origin.
    // The error node sits directly under /data, as no operator node is involved.
    auto_destroy<QXLMessage> reply(makeErrorReply(*request, "pool", 307, "message processing was timeouted"));
    ASSERT_NE(reply.get(), nullptr);
    EXPECT_EQ(reply->getTarget(), "tester");
    EXPECT_EQ(reply->getOrigin(), "pool");
    EXPECT_EQ(intAt(*reply, "/data/error/code"), 307);
    EXPECT_EQ(valueAt(*reply, "/data/error/message"), "message processing was timeouted");
}

// Factories.
class Plain : public QXLOperatorDemandPrototype {};

// Built during static initialisation, so both factories are in the list before the first test
// runs. The numbers 10, 20 and 4 come back from the pool as getN1(), getN2() and getN3().
boost::intrusive_ptr<QXLOpFactory> g_pooled = makeOperatorFactory<Plain, char const*, 10, 20, 4, true>("t_pooled", "ns", 10);
boost::intrusive_ptr<QXLOpFactory> g_single = makeOperatorFactory<Plain, char const*, 1, 1, 1, true>("t_single", "", 500);

TEST(Factories, SlotsMakeOperatorAndTheRightAccesser) {
    const std::vector<QXLOpFactory*>& list = QXLOpFactory::getOperatorsList();
    EXPECT_NE(std::find(list.begin(), list.end(), g_pooled.get()), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), g_single.get()), list.end());
    EXPECT_EQ(g_pooled->getNumber(), 10);

    QXLOperatorSP op = g_pooled->createOperator();
    ASSERT_TRUE(op);
    EXPECT_EQ(op->getID(), "t_pooled");
    EXPECT_EQ(op->getNamespace(), "ns");

    QXLAccesserSP pool = g_pooled->createAccesser(op);
    // The casts check which kind of accesser the factory chose: a pool for 10, 20, 4 and a single
    // one for 1, 1, 1.
    auto* asPool = dynamic_cast<QXLAccesserPoolPrototype*>(pool.get());
    ASSERT_NE(asPool, nullptr);
    EXPECT_EQ(asPool->getN1(), 10);
    EXPECT_EQ(asPool->getN2(), 20);
    EXPECT_EQ(asPool->getN3(), 4);
    EXPECT_EQ(asPool->getSetting(3), 300);
    EXPECT_EQ(asPool->getSetting(7), 360000);
    // Eight of the ten start; twenty at most, within twice the processors.
    const int cpus = QXLAccesserPoolPrototype::cpuCount();
    EXPECT_EQ(asPool->workerCount(), 8);
    // With 2 processors this is max(8, min(20, 4)) = 8, with 8 it is 16 and with 16 it is 20. The
    // limit never falls below the eight workers that start.
    EXPECT_EQ(asPool->workerLimit(), std::max(8, std::min(20, 2 * cpus)));
    // The cap also acts on a pool that already exists and overrides its own numbers, the starting
    // count included.
    QXLAccesserPoolPrototype::setMaxWorkers(3);
    EXPECT_EQ(asPool->workerCount(), 3);
    EXPECT_EQ(asPool->workerLimit(), 3);
    // The cap is shared by the whole process, so leaving it at 3 would change the pools of later
    // tests.
    QXLAccesserPoolPrototype::setMaxWorkers(0);
    EXPECT_EQ(pool->getID(), "t_pooled");

    QXLAccesserSP single = g_single->createAccesser(g_single->createOperator());
    EXPECT_NE(dynamic_cast<QXLAccesserSinglePrototype*>(single.get()), nullptr);
    EXPECT_EQ(dynamic_cast<QXLAccesserPoolPrototype*>(single.get()), nullptr);
    pool->terminate();
    single->terminate();
}

TEST(Factories, DestroyedFactoryLeavesTheList) {
    {
        // Held by this one pointer only. The list keeps plain pointers and does not keep a factory
        // alive, so the end of the block destroys it.
        boost::intrusive_ptr<QXLOpFactory> temp = makeOperatorFactory<Plain, char const*, 2, 0, 2, true>("t_temp", "", 1);
        const auto& list = QXLOpFactory::getOperatorsList();
        EXPECT_NE(std::find(list.begin(), list.end(), temp.get()), list.end());
    }
    // Reads the id through each entry, so a stale pointer left in the list would be used here and
    // not merely counted.
    for (QXLOpFactory* f : QXLOpFactory::getOperatorsList()) EXPECT_NE(f->getID(), "t_temp");
}

TEST(Accessers, OnceWithoutTransportDropsWhatItSends) {
    boost::intrusive_ptr<Calc> op(new Calc());
    QXLAccesserOnceSP once(new QXLAccesserOncePrototype(op, QXLOpFactorySP(), false));
    // With no transport the send is refused, and the accesser has to destroy the message itself,
    // because the test keeps no pointer to it.
    EXPECT_FALSE(once->send(parseXml("<packet/>"), -1));
    EXPECT_EQ(once->receive(), nullptr);
    EXPECT_TRUE(once->sendDisconnects());
    EXPECT_FALSE(once->wantDisconnects());
    once->setID("webclient7");
    EXPECT_EQ(once->getID(), "webclient7");
    // Without the flag, reconfigure leaves the operator's configuration alone.
    auto_destroy<QXLMessage> conf(parseXml("<c/>"));
    op->setConfiguration(conf.get());
    EXPECT_EQ(once->reconfigure(), 0);
    EXPECT_NE(op->getConfiguration(), nullptr);
    once->terminate();
}

TEST(Accessers, BaseDefaults) {
    QXLAccesserSP base(new QXLAccesserPrototype(QXLOperatorSP(), QXLOpFactorySP()));
    EXPECT_EQ(base->receive(), nullptr);
    EXPECT_EQ(base->stopReading(), -1);
    EXPECT_EQ(base->startReading(), -1);
    EXPECT_EQ(base->recalculatePriority(3, 4), 0);
    EXPECT_EQ(base->getID(), "");
    // The base class delivers nothing: it reports false, and the message must not be left to the
    // caller, who has no pointer to it.
    EXPECT_FALSE(base->send(parseXml("<packet/>"), -1));
    EXPECT_FALSE(base->getFreeTransport());
}

// Request handlers (the timer handler's set() is covered with the event loop).
class RecordingHandler : public QXLRequestHandlerPrototype {
public:
    // The handler owns what it is given and destroys it. Null is accepted and ignored, here and in
    // handleData().
    void handleAnswer(QXLMessage* answer) override {
        if (answer) answer->destroy();
    }
    void handleData(QXLMessage* data) override {
        if (data) data->destroy();
    }
    // The outcome methods of the base class end up here, so recording the code is enough to see
    // what each one reports.
    void defaultHandleError(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};

TEST(Handlers, RequestHandlerDefaultsReportOutcomeCodes) {
    boost::intrusive_ptr<RecordingHandler> h(new RecordingHandler());
    h->handleTimeout();
    h->handleCancel();
    h->handleDisconnect();
    h->handleBroken();
    // In call order: timeout gives -2, cancel -3, disconnect -4 and broken -5. Code that tells
    // outcomes apart by number depends on these values.
    EXPECT_EQ(h->codes, (std::vector<int>{-2, -3, -4, -5}));
    EXPECT_EQ(h->doCancel(h), 1);
}

}  // namespace
