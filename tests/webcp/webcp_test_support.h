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
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "sdk/agent_configuration.h"
#include "request_context.h"
#include "webcp_packets.h"
#include "response_packet.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/test_support.h"
#include "webcp.h"
#include "protocol/xml_message.h"

namespace webcp_test {

using agent_test::Msg;

// The operator's accesser: replies to the tester are kept, everything else
// is served by the agent at once and its replies wait for receive().
class AgentAccesser : public agent_test::ServiceAccesser {
public:
    explicit AgentAccesser(qxagent::AgentService& service) : ServiceAccesser(service, "webcp") {}
    ~AgentAccesser() override {
        for (QXL::QXLMessage* m : replies) m->destroy();
    }
    void setID(const std::string&) override {}
    bool send(QXL::QXLMessage* message, int timeout) override {
        if (message->getTarget() != kOrigin) return ServiceAccesser::send(message, timeout);
        replies.push_back(message);
        return true;
    }
    QXL::QXLTransportSP getFreeTransport() override { return QXL::QXLTransportSP(); }

    std::vector<QXL::QXLMessage*> replies;
};

class WebCPTest : public ::testing::Test {
protected:
    WebCPTest() : accesser(new AgentAccesser(*agent.service)) {
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        // The node is its own master, so that the administrator panel's
        // methods are tried.
        const std::string node = agent_test::kNode;
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration(agent_test::parseXml(
            "<packet><data><node><eid>" + node + "</eid><master>" + node + "</master></node></data></packet>")));
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((dir.path() + sub).c_str(), 0755);
    }
    ~WebCPTest() override {
        op.reset();
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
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
                           "<item><name>qxcp</name><value>" +
                               QXL::Base64::encode("<qxcp><login>admin</login><active_tz>UTC</active_tz></qxcp>") +
                               "</value></item>");
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    agent_test::Agent agent;
    boost::intrusive_ptr<AgentAccesser> accesser;
    boost::intrusive_ptr<WebCP> op;
};

}  // namespace webcp_test
