// What the log-on tests share: the stand-in agent served in process over a
// fixture with every kind of realm and user a log-on meets, and a count of
// the agent sessions that are open.
//
// Realms, in the agent's order: A (directory), B (the node's, builtin), M
// (the marked directory), D (directory), and the container users' realm.
// Users: "admin", "bea", "rex" (no permission) and "mia" in B; "ann" in A
// and D; "dan" in D and M; "mia", "jdoe", "amy@example.com" and "jroe" (no
// permission) in M; of ct101 "owner" (owner, password with '&' and quotes),
// "o'hara" (hosting panel administrator without the container users' SID)
// and "guest" (no owner). The panel itself runs in ct103.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "agent_test_support.h"
#include "protocol/binary.h"
#include "sdk/message_factory.h"
#include "sqlite_statement.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace logon_test {

const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kRealmA[] = "a1111111-0000-4000-8000-000000000001";
const char kRealmB[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
const char kRealmM[] = "3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24";
const char kRealmD[] = "d4444444-0000-4000-8000-000000000004";
const char kContainers[] = "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13";
const char kOwnerPassword[] = "p&w \"q\" 'x";

const char kContainerAddress[] = "10.0.0.101";
const char kNodeAddress[] = "192.0.2.10";
const char kPanelAddress[] = "10.0.0.103";

const char kFixture[] =
    "<agent>"
    "<setting name='panel_environment' value='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03'/>"
    "<permission operation='Log in to Kelvora Fleetdesk' role='operator'/>"
    "<realm guid='a1111111-0000-4000-8000-000000000001' name='A' type='1' base_dn='dc=a'/>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='B' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='M' type='1' marked='true' base_dn='dc=m'/>"
    "<realm guid='d4444444-0000-4000-8000-000000000004' name='D' type='1' base_dn='dc=d'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6' addresses='192.0.2.10'>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6' addresses='10.0.0.101'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' status='6' addresses='10.0.0.102'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03' name='ct103' status='6' addresses='10.0.0.103'/>"
    "</node>"
    "<user name='owner' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='p&amp;w \"q\" &apos;x' owner='true'/>"
    "<user name=\"o'hara\" realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-ohara' owner='true' hosting_admin='true' well_known=''/>"
    "<user name='guest' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-guest'/>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='operator'/>"
    "<user name='bea' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw' roles='operator'/>"
    "<user name='rex' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw' roles='reader'/>"
    "<user name='mia' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw' roles='operator'/>"
    "<user name='ann' realm='a1111111-0000-4000-8000-000000000001' password='pw' roles='operator'/>"
    "<user name='ann' realm='d4444444-0000-4000-8000-000000000004' password='pw' roles='operator'/>"
    "<user name='dan' realm='d4444444-0000-4000-8000-000000000004' password='pw' roles='operator'/>"
    "<user name='dan' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw' roles='operator'/>"
    "<user name='mia' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw' roles='operator'/>"
    "<user name='jdoe' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-jdoe' roles='operator'>"
    "<attribute name='objectClass'>person</attribute></user>"
    "<user name='amy@example.com' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-amy' roles='operator'/>"
    "<user name='jroe' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-jroe' roles='reader'/>"
    "</agent>";

inline QXL::QXLGUID guid(const char* text) {
    QXL::QXLGUID g;
    EXPECT_EQ(0, g.fromString(text)) << text;
    return g;
}

// The fixture with more children (settings, private values) in ct101.
inline std::string withinCt101(const std::string& children) {
    std::string text = kFixture;
    const std::string ct101 = "addresses='10.0.0.101'/>";
    return text.replace(text.find(ct101), ct101.size(), "addresses='10.0.0.101'>" + children + "</node>");
}

class LogonTest : public ::testing::Test {
protected:
    explicit LogonTest(const std::string& fixture = kFixture)
        : agent(fixture), accesser(new agent_test::ServiceAccesser(*agent.service)) {
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
    }

    // Whether the agent knows the ticket as a live session.
    bool alive(const std::string& ticket) {
        qxagent::SessionRecord session;
        return agent.store->useSession(ticket, agent.now, &session) == qxagent::SESSION_OK;
    }
    int openSessions() {
        qxagent::Statement count(agent.store->db(), "SELECT count(*) FROM sessions");
        return count.step() == SQLITE_ROW ? static_cast<int>(count.columnInt(0)) : -1;
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    agent_test::Agent agent;
    boost::intrusive_ptr<agent_test::ServiceAccesser> accesser;
};

}  // namespace logon_test
