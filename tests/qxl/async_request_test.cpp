// Asynchronous agent requests over a real connection: a socket pair whose
// one end an event loop serves (the operator's side) and whose other end the
// test answers as the agent. A request made asynchronous with a handler from
// a round of that loop returns at once; the handler hears how it ended from
// the loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qxl/accesser.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/socket_pipes.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/msg_reader.h"
#include "sdk/reader_writer.h"
#include "sdk/request.h"
#include "sdk/request_handler.h"
#include "transport_support.h"

namespace {

using namespace QXL;

constexpr int kValue = elementId("value");

// A connection over the operator's end of the pair, as the panel's access
// makes one: requests are sent through the accesser, a synchronous wait
// reads through it, and an asynchronous request is left to its loop.
class LinkConnection : public QXLSyncConnectionPrototype {
public:
    explicit LinkConnection(const QXLAccesserOnceSP& link) : m_link(link) { setConnected(true); }
    int send(QXLMessage* msg, std::string& id) override {
        address(msg, id);
        return m_link->send(msg, -1) ? 0 : -1;
    }
    int waitData() override {
        QXLMessage* msg = m_link->receiveWithin(3000);
        return msg ? queueMessage(msg) : -1;
    }
    int postAsync(QXLMessage* msg, std::string& id, int seconds,
                  const boost::intrusive_ptr<QXLReplyHandlerPrototype>& handler) override {
        address(msg, id);
        return m_link->postAwaitingReply(msg, id, seconds, handler);
    }

private:
    static void address(QXLMessage* msg, std::string& id) {
        if (id.empty()) id = generateID();
        msg->setID(id);
        msg->setType(QXL_TYPE_WANT_REPLY);
    }
    QXLAccesserOnceSP m_link;
};

class LinkAccess : public QXLAccessPrototype {
public:
    explicit LinkAccess(const QXLAccesserOnceSP& link) : m_link(link) {}
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(const QXLEID&, const std::string&) override {
        return nullptr;
    }
    boost::intrusive_ptr<QXLSyncConnectionPrototype> getSyncConnection(const QXLEID&, const std::string&) override {
        return new LinkConnection(m_link);
    }

private:
    QXLAccesserOnceSP m_link;
};

struct Client : QXLRequestModificatorAgent<Client> {
    explicit Client(const boost::intrusive_ptr<QXLAccessProviderPrototype>& p)
        : QXLRequestModificatorAgent<Client>(QXLEID(), p) {
        setTarget("sessionm");
    }
    Client& getThis() override { return *this; }
    int get(const std::string& name, std::string& value) {
        std::unique_ptr<QXLMessageIterator> it(beginCommand("get_value", 0, nullptr));
        if (!it) return -1;
        it->putValue(name, std::string("name"));
        return endCommandWithAnswer(newQXLReaderData(value, QXLReaderString(), kValue, QXL_READER_REQUIRED));
    }
};

// Records each way the machinery tells a request's end, with the thread's
// last error at that moment.
class Outcomes : public QXLRequestHandlerAgentPrototype {
public:
    void handleFinish() override { told.push_back("finish"); }
    void handleTimeout() override { told.push_back("timeout"); }
    void handleDisconnect() override { told.push_back("disconnect"); }
    void handleBroken() override { told.push_back("broken"); }
    void defaultHandleError(int code) override {
        told.push_back("error " + std::to_string(code) + " " + std::to_string(getLastErrorData().code) + " " +
                       getLastErrorData().message);
    }
    void handleAnswer(QXLMessage* answer) override { ifDestroy(answer); }
    void handleData(QXLMessage* data) override { ifDestroy(data); }
    std::vector<std::string> told;
};

// The name a request asks for, and its id.
std::string askedName(const QXLMessage* request) {
    std::unique_ptr<const QXLMessageIterator> it(request->newIterator());
    std::string name;
    it->getValue(name, std::string("/data/sessionm/get_value/name"));
    return name;
}

QXLMessage* reply(const std::string& id, const std::string& data) {
    QXLMessage* m = new QXLBinary();
    const std::string text = "<packet><data>" + data + "</data></packet>";
    if (m->parse(text.c_str(), static_cast<int>(text.size()), 0) != 0) {
        m->destroy();
        return nullptr;
    }
    m->setID(id);
    return m;
}

QXLMessage* valueReply(const std::string& id, const std::string& value) {
    return reply(id, "<sessionm><value>" + value + "</value></sessionm>");
}

QXLMessage* errorReply(const std::string& id, int code, const std::string& text) {
    return reply(id, "<error><code>" + std::to_string(code) + "</code><message>" + text + "</message></error>");
}

class AsyncAgentRequest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = new QXLEventLoopPrototype();
        QXLEventLoopPipeSP ours;
        ASSERT_EQ(0, QXLSocketPairPipePrototype::createPair(ours, agent));
        link = new QXLAccesserOncePrototype(ours->getReadHandle(), ours->getWriteHandle(), QXLOperatorSP(), 0);
        ours->detach();
        ASSERT_TRUE(link->getPipe());
        ASSERT_EQ(0, link->getPipe()->init(loop));
        access = new LinkAccess(link);
    }
    void TearDown() override {
        link->terminate();
        agent->forceClose();
        loop->closeAll();
    }

    // Runs `fn` in a round of the loop, as an operator's command runs.
    void inLoop(const std::function<void()>& fn) {
        bool ran = false;
        struct Call : QXLTimeoutHandlerPrototype {
            std::function<void()> fn;
            void timeoutEvent() override { fn(); }
        };
        boost::intrusive_ptr<Call> call(new Call());
        call->fn = [&] {
            fn();
            ran = true;
        };
        loop->addHandler(call);
        ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return ran; }));
    }

    // The next request the agent's end got (null after 3 seconds).
    QXLMessage* nextRequest() { return agent->readMessage(3000); }

    QXLEventLoopSP loop;
    QXLEventLoopPipeSP agent;
    QXLAccesserOnceSP link;
    boost::intrusive_ptr<LinkAccess> access;
};

TEST_F(AsyncAgentRequest, TheHandlerHearsOnceFromTheLoopHowTheRequestEnded) {
    struct Case {
        const char* name;
        // What the agent does with the request (its id given).
        std::function<void(const QXLEventLoopPipeSP& agent, const std::string& id)> agentDoes;
        std::string told;
        std::string value;
    } cases[] = {
        {"answered later",
         [](const QXLEventLoopPipeSP& agent, const std::string& id) { agent->writeMessage(valueReply(id, "v1")); },
         "finish", "v1"},
        {"agent error",
         [](const QXLEventLoopPipeSP& agent, const std::string& id) {
             agent->writeMessage(errorReply(id, 414, "no such session"));
         },
         "error 414 414 no such session", ""},
        {"no answer in time", [](const QXLEventLoopPipeSP&, const std::string&) {}, "timeout", ""},
        {"connection closed", [](const QXLEventLoopPipeSP& agent, const std::string&) { agent->forceClose(); },
         "disconnect", ""},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        boost::intrusive_ptr<Outcomes> handler(new Outcomes());
        // Filled by the reader when the answer arrives: it lives beyond the
        // call, as the callers' request contexts do.
        std::string value;
        int rc = -9;
        inLoop([&] {
            Client client(access);
            rc = client.timeout(1, true).async(handler, "").get("wanted", value);
            EXPECT_FALSE(client.getContext()->handler) << c.name << ": the context lets the handler go";
        });
        EXPECT_EQ(0, rc) << c.name << ": sent";
        EXPECT_TRUE(handler->told.empty()) << c.name << ": nothing answered yet";

        auto_destroy<QXLMessage> request(nextRequest());
        ASSERT_TRUE(request.get()) << c.name;
        EXPECT_EQ("wanted", askedName(request.get())) << c.name;
        std::string id;
        request->getID(id);
        c.agentDoes(agent, id);

        ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !handler->told.empty(); }, 5000)) << c.name;
        EXPECT_EQ(std::vector<std::string>{c.told}, handler->told) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
        EXPECT_EQ(0u, link->getPipe() ? link->getPipe()->pendingCount() : 0u) << c.name;

        // A reply after the time-out finds nobody waiting: dropped, told to
        // nobody.
        if (c.told == "timeout") {
            ASSERT_EQ(0, agent->writeMessage(valueReply(id, "late")));
            qxl_test::runUntil(*loop, [] { return false; }, 300);
            EXPECT_EQ(1u, handler->told.size()) << c.name;
            EXPECT_EQ("", value) << c.name;
        }
    }
}

TEST_F(AsyncAgentRequest, AReplyMetDuringASynchronousWaitReachesItsHandlerAfterThatRequest) {
    // The agent answers the asynchronous request first, then the
    // synchronous one that the same round makes while the first is out.
    std::thread agentThread([this] {
        auto_destroy<QXLMessage> first(nextRequest());
        auto_destroy<QXLMessage> second(nextRequest());
        if (!first.get() || !second.get()) return;
        std::string firstId, secondId;
        first->getID(firstId);
        second->getID(secondId);
        agent->writeMessage(valueReply(firstId, "for-" + askedName(first.get())));
        agent->writeMessage(valueReply(secondId, "for-" + askedName(second.get())));
    });

    boost::intrusive_ptr<Outcomes> handler(new Outcomes());
    std::string asyncValue, syncValue;
    std::vector<std::string> toldDuringTheRound;
    inLoop([&] {
        Client first(access);
        EXPECT_EQ(0, first.async(handler, "").get("async", asyncValue));
        Client second(access);
        EXPECT_EQ(0, second.get("sync", syncValue));
        toldDuringTheRound = handler->told;
    });
    agentThread.join();

    EXPECT_EQ("for-sync", syncValue);
    EXPECT_TRUE(toldDuringTheRound.empty()) << "never in the middle of the synchronous request";
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !handler->told.empty(); }, 3000))
        << "the reply the synchronous wait met was not lost";
    EXPECT_EQ(std::vector<std::string>{"finish"}, handler->told);
    EXPECT_EQ("for-async", asyncValue);
}

TEST_F(AsyncAgentRequest, OutsideARoundOfTheLoopTheRequestIsAnsweredBeforeTheCallReturns) {
    std::thread agentThread([this] {
        auto_destroy<QXLMessage> request(nextRequest());
        if (!request.get()) return;
        std::string id;
        request->getID(id);
        agent->writeMessage(valueReply(id, "v"));
    });
    boost::intrusive_ptr<Outcomes> handler(new Outcomes());
    std::string value;
    Client client(access);
    EXPECT_EQ(0, client.async(handler, "").get("wanted", value));
    agentThread.join();
    EXPECT_EQ(std::vector<std::string>{"finish"}, handler->told);
    EXPECT_EQ("v", value);
}

}  // namespace
