// Helpers of the stand-in agent's tests: an agent over a private in-memory
// store seeded from fixture text, requests written as XML text, and reads
// of the answers by path.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "agent_service.h"
#include "call_operator.h"
#include "sync_access.h"
#include "qxl/accesser.h"
#include "agent_store.h"
#include "faults.h"
#include "fixture.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace agent_test {

typedef QXL::auto_destroy<QXL::QXLMessage> Msg;

// Two users of a node with one container: "admin" of the builtin realm and
// "web" of the container.
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kBuiltinRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
const char kSmallFixture[] =
    "<agent>"
    "<setting name='session_timeout' value='600'/>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'>"
    "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
    "<param category='settings' id='tolvaradmin'>web</param></vocabulary>"
    "<vocabulary name='States' version='1.0'><param category='state' id='6'>running</param></vocabulary>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6'>"
    "<private name='qxcp-profile'>&lt;profile/&gt;</private></node>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='s3cret-admin' roles='administrator'/>"
    "<user name='web' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='s3cret-web'/>"
    "</agent>";

inline QXL::QXLMessage* parseXml(const std::string& xml) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    std::string text = xml;
    EXPECT_EQ(0, m->parse(&text[0])) << xml;
    return m;
}

inline std::string textOf(const QXL::QXLMessage* m) {
    if (!m) return "<null>";
    char* t = m->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION);
    std::string s = t ? t : "<no text>";
    std::free(t);
    return s;
}

// The text at a path ("/data/error/code"); "<missing>" when there is none.
inline std::string valueAt(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    std::string value;
    if (it->seek(path) != 0 || it->getValue(value, 0) != 0) return "<missing>";
    return value;
}

inline std::string base64At(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    std::string value;
    if (it->seek(path) != 0 || it->getValueBase64(value, 0) != 0) return "<missing>";
    return value;
}

inline bool has(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    return it->seekPresence(path) == 0;
}

inline std::string b64(const std::string& s) { return QXL::Base64::encode(s); }

// A request from `origin` with id `id` whose "data" holds `body`.
inline std::string request(const std::string& body, const std::string& id = "r1",
                           const std::string& origin = "webclient1", const std::string& extra = "") {
    return "<packet type='2' id='" + id + "'><origin>" + origin + "</origin><data>" + body + "</data>" + extra +
           "</packet>";
}

inline std::string logOn(const std::string& manager, const std::string& command, const std::string& user,
                         const std::string& password, const std::string& more = "") {
    return "<" + manager + "><" + command + "><name>" + user + "</name><password>" + b64(password) + "</password>" +
           more + "</" + command + "></" + manager + ">";
}

// An agent over an in-memory store with its own clock.
class Agent {
public:
    explicit Agent(const std::string& fixture = kSmallFixture) : now(1700000000) {
        std::string error;
        store = qxagent::AgentStore::open(":memory:", &error);
        EXPECT_TRUE(store) << error;
        store->setPasswordIterations(1000);
        EXPECT_EQ(0, qxagent::loadFixtureText(*store, fixture, &error)) << error;
        service.reset(new qxagent::AgentService(*store, faults));
        service->setClock([this] { return now; });
    }

    // Serves one request and answers its one reply (null when none came).
    QXL::QXLMessage* ask(const std::string& xml, const std::string& connection = "conn1") {
        std::vector<QXL::QXLMessage*> replies = service->handle(parseXml(xml), connection);
        EXPECT_LE(replies.size(), 1u);
        for (size_t i = 1; i < replies.size(); ++i) replies[i]->destroy();
        return replies.empty() ? nullptr : replies[0];
    }

    // Serves a request whose answer the test does not need.
    void tell(const std::string& xml, const std::string& connection = "conn1") {
        Msg reply(ask(xml, connection));
    }

    // Logs on through the session manager; the ticket, "" on failure.
    std::string login(const std::string& user, const std::string& password, const std::string& more = "") {
        Msg reply(ask(request(logOn("sessionm", "login", user, password, more))));
        return reply.get() ? valueAt(reply.get(), "/data/ticket") : std::string();
    }

    std::unique_ptr<qxagent::AgentStore> store;
    qxagent::Faults faults;
    std::unique_ptr<qxagent::AgentService> service;
    time_t now;
};

// The operator's accesser whose peer is the agent service: what is sent is
// served at once and the replies wait in the inbox for receive().
class ServiceAccesser : public QXL::QXLAccesserPrototype {
public:
    explicit ServiceAccesser(qxagent::AgentService& service, const std::string& name = "webclient1")
        : QXL::QXLAccesserPrototype(nullptr, nullptr), m_service(service), m_name(name) {}
    ~ServiceAccesser() override {
        for (QXL::QXLMessage* m : inbox) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    bool send(QXL::QXLMessage* message, int) override {
        ++sent;
        for (QXL::QXLMessage* reply : m_service.handle(message, "conn1")) inbox.push_back(reply);
        return true;
    }
    QXL::QXLMessage* receive() override {
        if (inbox.empty()) return nullptr;
        QXL::QXLMessage* m = inbox.front();
        inbox.pop_front();
        return m;
    }
    // With `emptyReadsTimeOut`, a bounded read of an empty inbox ends as one
    // whose time ran out (nothing more comes in process); otherwise it fails
    // as receive() does.
    QXL::QXLMessage* receiveWithin(int) override {
        if (inbox.empty() && emptyReadsTimeOut) errno = ETIMEDOUT;
        return receive();
    }
    bool emptyReadsTimeOut = false;
    int sent = 0;
    std::deque<QXL::QXLMessage*> inbox;

private:
    qxagent::AgentService& m_service;
    std::string m_name;
};

// An operator whose synchronous access leads to the agent service.
class TestOperator : public QXCPCallOperator {
public:
    explicit TestOperator(const boost::intrusive_ptr<QXCPSyncAccess>& access) : m_access(access) {}
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getAccess() override { return m_access; }
    QXCPAgentSession* getSession() override { return session; }
    QXCPAgentSession* session = nullptr;

private:
    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};

}  // namespace agent_test
