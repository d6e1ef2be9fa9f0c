// The web request operator driven the way the operator framework drives it,
// with the stand-in agent served in process: request packets written as the
// web-server module writes them, the operator configured over the test
// stylesheets of tests/fixtures/webcp, and the response packets read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent_test_support.h"
#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "qxl/binary.h"
#include "request_context.h"
#include "response_packet.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/test_support.h"
#include "webcp.h"
#include "xml_message.h"

namespace webcp_test {

using agent_test::Msg;
typedef std::vector<std::pair<std::string, std::string>> Items;

const char kFixtureDir[] = QXCP_SOURCE_DIR "/tests/fixtures/webcp/xsl";
const char kOrigin[] = "tester";

// The "xsl" section naming every page role of the fixtures.
const char kXslSection[] =
    "<xsl><login>login.xsl</login><postlogin>postlogin.xsl</postlogin><layouter>layouter.xsl</layouter>"
    "<http403>http403.xsl</http403><http404>http404.xsl</http404><http500>http500.xsl</http500></xsl>";

// One request packet as the web-server module writes it.
struct Packet {
    Items env = {{"REQUEST_METHOD", "GET"},  {"REQUEST_URI", "/cp/"},        {"SCRIPT_NAME", "/cp"},
                 {"REMOTE_ADDR", "10.0.0.9"}, {"SERVER_ADDR", "10.0.0.1"},   {"SERVER_PORT", "443"},
                 {"REMOTE_PORT", "50123"},    {"HTTP_HOST", "panel.example"}, {"SCRIPT_URI", "https://panel.example/cp/"},
                 {"HTTPS", "on"}};
    Items get;
    bool hasGet = false;
    Items post;
    bool hasPost = true;
    Items cookies;
    bool hasConfig = true;
    std::string xslRoot = kFixtureDir;
    std::vector<std::string> access = {"none"};
    bool hasAccess = true;
    std::string mode;
    int type = QXL::QXL_TYPE_WANT_REPLY;

    void set(Items& items, const std::string& name, const std::string& value) {
        for (auto& item : items)
            if (item.first == name) {
                item.second = value;
                return;
            }
        items.emplace_back(name, value);
    }
    void uri(const std::string& requestUri) { set(env, "REQUEST_URI", requestUri); }

    static void putItems(QXL::QXLMessageIterator& it, const std::string& section, const Items& items) {
        it.newChild(section);
        for (const auto& item : items) {
            it.newChild(1017);
            it.putValue(item.first, 1026);
            it.putValue(item.second.data(), static_cast<int>(item.second.size()), 1018);
            it.seekParent();
        }
        it.seekParent();
    }

    // A new binary packet (the caller's).
    QXL::QXLMessage* build(const std::string& id = "req-1") const {
        QXL::QXLBinary* m = new QXL::QXLBinary();
        m->create("packet");
        m->setTarget("webcp");
        m->setOrigin(kOrigin);
        m->setID(id);
        m->setType(type);
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        it->newChild(1307);
        it->newChild(1750);
        it->newChild(1751);
        putItems(*it, "env", env);
        if (hasGet) putItems(*it, "get", get);
        if (hasPost) putItems(*it, "post", post);
        if (hasConfig) {
            it->newChild(1185);
            if (!xslRoot.empty()) putItems(*it, "paths", {{"xsl", xslRoot}});
            if (hasAccess) {
                it->newChild(std::string("access"));
                for (const std::string& a : access) {
                    it->newChild(1399);
                    it->putValue(a, 1007);
                    it->seekParent();
                }
                it->seekParent();
            }
            it->seekParent();
        }
        if (!mode.empty()) it->putValue(mode, std::string("mode"));
        if (!cookies.empty()) putItems(*it, "cookies", cookies);
        return m;
    }
};

// One http_response of a reply.
struct Response {
    int code = 0;
    std::string message;
    bool hasStatus = false;
    Items headers;
    bool hasBody = false;
    std::string body;
    bool hasDownload = false;
    std::string eid, path, size, cwd;
    std::vector<Items> dsts;

    bool bodyHas(const std::string& text) const { return body.find(text) != std::string::npos; }
};

// Every http_response under data/webcp, in order.
inline std::vector<Response> responsesOf(const QXL::QXLMessage* reply) {
    std::vector<Response> out;
    if (!reply) return out;
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    if (it->seek(std::string("/data/webcp")) != 0 || it->firstChild(1752) != 0) return out;
    do {
        Response r;
        r.hasStatus = it->seekPresence(1192) == 0;
        if (r.hasStatus) {
            it->seek(1192);
            it->getValue(r.code, 1405);
            it->getValue(r.message, 1224);
            it->seekParent();
        }
        if (it->firstChild(std::string("headers")) == 0) {
            if (it->firstChild(1017) == 0) {
                do {
                    std::string name, value;
                    it->getValue(name, 1026);
                    it->getValue(value, 1018);
                    r.headers.emplace_back(name, value);
                } while (it->nextSibling(1017) == 0);
                it->seekParent();
            }
            it->seekParent();
        }
        r.hasBody = it->seekPresence(1328) == 0;
        if (r.hasBody) it->getValue(r.body, 1328);
        r.hasDownload = it->seekPresence(1162) == 0;
        if (r.hasDownload) {
            it->seek(1162);
            it->getValue(r.eid, 1866);
            it->getValue(r.path, 1156);
            it->getValue(r.size, 1024);
            it->getValue(r.cwd, 1157);
            if (it->firstChild(1652) == 0) {
                do {
                    Items dst;
                    if (it->firstChild() == 0) {
                        do {
                            std::string value;
                            it->getValue(value, 0);
                            dst.emplace_back(it->getName(), value);
                        } while (it->nextSibling() == 0);
                        it->seekParent();
                    }
                    r.dsts.push_back(dst);
                } while (it->nextSibling(1652) == 0);
                it->seekParent();
            }
            it->seekParent();
        }
        out.push_back(r);
    } while (it->nextSibling(1752) == 0);
    return out;
}

// The operator's accesser: replies to the tester are kept, everything else
// is served by the agent at once and its replies wait for receive().
class AgentAccesser : public QXL::QXLAccesserPrototype {
public:
    explicit AgentAccesser(qxagent::AgentService& service)
        : QXL::QXLAccesserPrototype(nullptr, nullptr), m_service(service), m_name("webcp") {}
    ~AgentAccesser() override {
        for (QXL::QXLMessage* m : inbox) m->destroy();
        for (QXL::QXLMessage* m : replies) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    void setID(const std::string&) override {}
    bool send(QXL::QXLMessage* message, int) override {
        if (message->getTarget() == kOrigin) {
            replies.push_back(message);
            return true;
        }
        ++toAgent;
        for (QXL::QXLMessage* reply : m_service.handle(message, "conn1")) inbox.push_back(reply);
        return true;
    }
    QXL::QXLMessage* receive() override {
        if (inbox.empty()) return nullptr;
        QXL::QXLMessage* m = inbox.front();
        inbox.pop_front();
        return m;
    }
    QXL::QXLTransportSP getFreeTransport() override { return QXL::QXLTransportSP(); }

    int toAgent = 0;
    std::deque<QXL::QXLMessage*> inbox;
    std::vector<QXL::QXLMessage*> replies;

private:
    qxagent::AgentService& m_service;
    std::string m_name;
};

class WebCPTest : public ::testing::Test {
protected:
    WebCPTest() : accesser(new AgentAccesser(*agent.service)) {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((dir.path() + sub).c_str(), 0755);
    }
    ~WebCPTest() override {
        op.reset();
        unsetenv("QXCP_ROOT");
    }

    // A new operator over `sections` (added to the configuration's root),
    // initialised as the framework does.
    // `xslDir`: the configured stylesheet directory.
    void configure(const std::string& sections = kXslSection, const std::string& xslDir = kFixtureDir) {
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + xslDir +
                                 "</xsl></paths>" + sections + "</qxcpcon>";
        const std::string path = dir.write("qxcpcon.conf", text);
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(path, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        QXAXML* conf = new QXAXML();
        ASSERT_EQ(conf->parse(text.data(), static_cast<int>(text.size()), 0), 0);
        op = new WebCP();
        op->setID("webcp");
        op->initAccesser(accesser);
        op->setConfiguration(conf);
        conf->destroy();
        op->init();
    }

    // The packet through the framework's entry; the reply (the test's).
    QXL::QXLMessage* run(const Packet& packet) {
        const size_t before = accesser->replies.size();
        op->handleIncoming(packet.build(), accesser);
        EXPECT_EQ(before + 1, accesser->replies.size());
        if (accesser->replies.size() != before + 1) return nullptr;
        QXL::QXLMessage* reply = accesser->replies.back();
        accesser->replies.pop_back();
        return reply;
    }
    std::vector<Response> answer(const Packet& packet) {
        Msg reply(run(packet));
        return responsesOf(reply.get());
    }

    // A session of the agent whose values say it was made by "none".
    std::string ticket() {
        return agent.login("admin", "s3cret-admin",
                           "<item><name>auth-type</name><value>0</value></item>"
                           "<item><name>qxcp</name><value>&lt;qxcp&gt;&lt;login&gt;admin&lt;/login&gt;"
                           "&lt;active_tz&gt;UTC&lt;/active_tz&gt;&lt;/qxcp&gt;</value></item>");
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    agent_test::Agent agent;
    boost::intrusive_ptr<AgentAccesser> accesser;
    boost::intrusive_ptr<WebCP> op;
};

}  // namespace webcp_test
