/*
 * Tests how a client object turns a call into a request packet and the answer packet into a value
 * or an error code, with no network in between. Each test gives an agent function to an access
 * object, which passes it to the connection it creates; the connection runs it inside send, so an
 * answer is already queued when send returns. The client fetches that connection through the
 * access object, so tests look at the access object's last connection to see what was sent.
 * Failures are expected as return codes, and in asynchronous mode also as calls on a handler.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/msg_reader.h"
#include "sdk/reader_writer.h"
#include "sdk/request.h"
#include "sdk/request_handler.h"

namespace {

constexpr int kName = QXL::elementId("name");
constexpr int kValue = QXL::elementId("value");

using namespace QXL;

// Borrows the request and returns a new message that the connection takes over; null means that no
// answer comes.
typedef std::function<QXLMessage*(QXLMessage*)> Agent;

// A connection whose peer answers in-process: the answer (or none) is
// queued while the request is sent.
class FakeConnection : public QXLSyncConnectionPrototype {
public:
    explicit FakeConnection(Agent agent) : m_agent(agent) { setConnected(true); }
    // Owns msg and destroys it on return, so the target and timeout are copied out here and an
    // agent must not keep the request.
    int send(QXLMessage* msg, std::string& id) override {
        auto_destroy<QXLMessage> request(msg);
        // A caller's id is kept; an empty one is filled in through the reference, so the caller
        // learns which id to expect.
        if (id.empty()) id = generateID();
        request->setID(id);
        lastTarget = request->getTarget();
        request->getTimeout(lastTimeout);
        if (QXLMessage* answer = m_agent(request.get())) {
            answer->setID(id);
            queueMessage(answer);
        }
        return 0;
    }
    // Nothing can arrive after send, so waiting fails at once. With a null answer this lets a test
    // see QXL_REQUEST_TIMEOUT without spending real time.
    int waitData() override { return -1; }
    std::string lastTarget;
    int lastTimeout = 0;

private:
    Agent m_agent;
};

class FakeAccess : public QXLAccessPrototype {
public:
    explicit FakeAccess(Agent agent, bool connected = true) : m_agent(agent), m_connected(connected) {}
    // The asynchronous test gets its answers too, although this yields null: agents run only in
    // the connection from getSyncConnection.
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(const QXLEID&, const std::string&) override {
        return nullptr;
    }
    boost::intrusive_ptr<QXLSyncConnectionPrototype> getSyncConnection(const QXLEID&, const std::string&) override {
        last = new FakeConnection(m_agent);
        // Must follow construction, because the FakeConnection constructor marks itself connected
        // and would hide a false flag.
        last->setConnected(m_connected);
        return last;
    }
    // Null until a request has asked for a connection, and replaced by each further one.
    boost::intrusive_ptr<FakeConnection> last;

private:
    Agent m_agent;
    bool m_connected;
};

// Passing itself as template argument lets the inherited setters return Client&, so get can end a
// chain such as timeout(5, true).get(value).
struct Client : QXLRequestModificatorAgent<Client> {
    Client(const boost::intrusive_ptr<QXLAccessProviderPrototype>& p) : QXLRequestModificatorAgent<Client>(QXLEID(), p) {
        setTarget("sessionm");
    }
    Client& getThis() override { return *this; }
    // The value is written between begin and end, while the iterator stands inside the command,
    // and so travels as /data/sessionm/get_value/name. The element to read is required: an answer
    // without it gives -1 and leaves value as it was.
    int get(std::string& value) {
        std::unique_ptr<QXLMessageIterator> it(beginCommand("get_value", 0, nullptr));
        if (!it) return -1;
        it->putValue(std::string("wanted"), kName);
        return endCommandWithAnswer(newQXLReaderData(value, QXLReaderString(), kValue, QXL_READER_REQUIRED));
    }
};

// The caller owns the result. Text that fails to parse gives null, which a connection treats as no
// answer, so a typo in a body shows up as a timeout.
QXLMessage* answer_with(const std::string& body) {
    QXLMessage* m = new QXLBinary();
    std::string text = "<packet><data>" + body + "</data></packet>";
    if (m->parse(text.c_str(), static_cast<int>(text.size()), 0) != 0) {
        m->destroy();
        return nullptr;
    }
    return m;
}

TEST(RequestAgent, CommandTravelsAndTheAnswerIsRead) {
    std::string seenCommand;
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess([&](QXLMessage* request) {
        std::unique_ptr<QXLMessageIterator> it(request->newIterator());
        std::string name;
        it->getValue(name, "/data/sessionm/get_value/name");
        seenCommand = name;
        return answer_with("<sessionm><value>v-" + name + "</value></sessionm>");
    }));
    Client client(access);
    std::string value;
    ASSERT_EQ(client.timeout(5, true).get(value), 0);
    EXPECT_EQ(value, "v-wanted");
    EXPECT_EQ(seenCommand, "wanted");
    EXPECT_EQ(access->last->lastTarget, "sessionm");
    EXPECT_EQ(access->last->lastTimeout, 5);
}

TEST(RequestAgent, FailuresAnswerTheirCodes) {
    // An error packet's own code becomes the return value, here 414. The last case has an agent
    // that would answer, which shows that the closed connection alone decides the result.
    struct Case {
        const char* name;
        Agent agent;
        bool connected;
        int rc;
    } cases[] = {
        {"error answer", [](QXLMessage*) { return answer_with("<error><code>414</code><message>expired</message></error>"); },
         true, 414},
        {"no answer", [](QXLMessage*) { return static_cast<QXLMessage*>(nullptr); }, true, QXL_REQUEST_TIMEOUT},
        {"missing answer element", [](QXLMessage*) { return answer_with("<sessionm/>"); }, true, -1},
        {"not connected", [](QXLMessage*) { return answer_with("<sessionm/>"); }, false, QXL_REQUEST_CLOSED},
    };
    for (const Case& c : cases) {
        boost::intrusive_ptr<FakeAccess> access(new FakeAccess(c.agent, c.connected));
        Client client(access);
        std::string value = "unchanged";
        EXPECT_EQ(client.get(value), c.rc) << c.name;
        EXPECT_EQ(value, "unchanged") << c.name;
    }
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess(
        [](QXLMessage*) { return answer_with("<error><code>2701</code><message>no such session</message></error>"); }));
    Client client(access);
    std::string value;
    client.get(value);
    EXPECT_EQ(client.lastErrorText(), "no such session");
    EXPECT_EQ(getLastErrorData().code, 2701);
}

TEST(RequestAgent, SettingsChainIntoOneContext) {
    // No access provider is needed, since settings only change the context and no request is sent.
    Client client(nullptr);
    Client& same = client.timeout(30, true).session("s1").priority(4).remote("node", false).log(true);
    EXPECT_EQ(&same, &client);
    auto c = client.getContext();
    EXPECT_EQ(c->timeout, 30);
    EXPECT_TRUE(c->timeoutFlag);
    EXPECT_EQ(c->session, "s1");
    EXPECT_EQ(c->priority, 4);
    EXPECT_EQ(c->remoteTarget, "node");
    EXPECT_TRUE(c->log);

    client.async(nullptr, "first");
    // Switches the mode but keeps the request string "first" from the call before.
    client.sync(nullptr, "");
    EXPECT_EQ(c->requestString, "first");
    EXPECT_TRUE(c->synchronous);
    client.async(nullptr, "");
    EXPECT_FALSE(c->synchronous);
    // The pointer taken before these calls still sees their changes, because settings modify the
    // context in place.
    EXPECT_EQ(client.getContext().get(), c.get()) << "one context for the client's life";
}

// Records how the request machinery reports an asynchronous request's end.
class OutcomeHandler : public QXLRequestHandlerAgentPrototype {
public:
    // Success is stored as 0 beside the error codes, so one vector shows both how a request ended
    // and how often that was reported.
    void handleFinish() override { outcomes.push_back(0); }
    void handleAnswer(QXLMessage* answer) override { ifDestroy(answer); }
    void handleData(QXLMessage* data) override { ifDestroy(data); }
    void defaultHandleError(int code) override { outcomes.push_back(code); }
    std::vector<int> outcomes;
};

TEST(RequestAgent, AsynchronousRequestTellsItsHandlerHowItEnded) {
    struct Case {
        const char* name;
        Agent agent;
        bool connected;
        int outcome;
    } cases[] = {
        {"answered", [](QXLMessage*) { return answer_with("<sessionm><value>v</value></sessionm>"); }, true, 0},
        {"error answer", [](QXLMessage*) { return answer_with("<error><code>414</code><message>x</message></error>"); },
         true, 414},
        {"no answer", [](QXLMessage*) { return static_cast<QXLMessage*>(nullptr); }, true, QXL_REQUEST_TIMEOUT},
        {"not connected", [](QXLMessage*) { return answer_with("<sessionm/>"); }, false, QXL_REQUEST_CLOSED},
    };
    for (const Case& c : cases) {
        boost::intrusive_ptr<FakeAccess> access(new FakeAccess(c.agent, c.connected));
        boost::intrusive_ptr<OutcomeHandler> handler(new OutcomeHandler());
        Client client(access);
        std::string value;
        // The call returns the same code that the handler receives. Comparing with a one-element
        // vector, {414} for the error answer, also catches a second report.
        int rc = client.async(handler, "").get(value);
        EXPECT_EQ(rc, c.outcome) << c.name;
        EXPECT_EQ(handler->outcomes, std::vector<int>{c.outcome}) << c.name;
        EXPECT_FALSE(client.getContext()->handler) << c.name << ": the context lets the handler go";
    }
    // A synchronous request tells its handler nothing.
    boost::intrusive_ptr<FakeAccess> access(
        new FakeAccess([](QXLMessage*) { return answer_with("<sessionm><value>v</value></sessionm>"); }));
    boost::intrusive_ptr<OutcomeHandler> handler(new OutcomeHandler());
    Client client(access);
    std::string value;
    EXPECT_EQ(client.sync(handler, "").get(value), 0);
    EXPECT_TRUE(handler->outcomes.empty());
}

}  // namespace
