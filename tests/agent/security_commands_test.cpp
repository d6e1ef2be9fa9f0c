// The stand-in agent's security, single-sign-on and environment-address
// commands served on their own: their refusals, and the message log that
// never shows the secrets they carry.
#include <gtest/gtest.h>

#include <string>

#include "agent_test_support.h"
#include "message_log.h"

namespace {

using namespace agent_test;

TEST(SecurityCommands, RefusalsCarryTheirCodes) {
    Agent agent;
    const struct {
        const char* what;
        std::string body;
        const char* code;
    } cases[] = {
        {"unknown SID", "<authm><get_auth_name><sid>" + b64("nobody") + "</sid></get_auth_name></authm>", "404"},
        {"no SID", "<authm><get_auth_name/></authm>", "400"},
        {"unknown user entry", "<authm><get_user><authname><name>ghost</name></authname></get_user></authm>", "404"},
        {"edit without entry",
         "<authm><edit_user><authname><name>admin</name></authname></edit_user></authm>", "400"},
        {"check with a token of nobody",
         "<securitym><cluster_access_check><operation>x</operation><token><sid>" + b64("ghost") +
             "</sid></token><scope/></cluster_access_check></securitym>",
         "401"},
        {"check without operation", "<securitym><cluster_access_check/></securitym>", "400"},
        {"no registered provider",
         std::string("<sso><get_registered><eid>") + kContainer + "</eid></get_registered></sso>", "404"},
        {"address of no environment",
         "<qxaenvm><determine_env><link><server_address>10.9.9.9</server_address></link></determine_env></qxaenvm>",
         "3804"},
        {"link without address", "<qxaenvm><determine_env><link/></determine_env></qxaenvm>", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Msg reply(agent.ask(request(c.body)));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ(c.code, valueAt(reply.get(), "/data/error/code")) << textOf(reply.get());
    }
}

TEST(SecurityCommands, MessageLogMasksSamlResponsesKeysAndSids) {
    Msg sso(parseXml(request("<sso><login><saml_response>PHNhbWw+c2VjcmV0</saml_response><eid>" +
                             std::string(kContainer) + "</eid><provider_id>sp</provider_id></login></sso>")));
    Msg settings(parseXml(request("<sso><get_registered><sp_config><private_key>KEY-BYTES</private_key>"
                                  "<provider_id>sp</provider_id></sp_config></get_registered></sso>")));
    Msg name(parseXml(request("<authm><get_auth_name><sid>c2VjcmV0LXNpZA==</sid></get_auth_name></authm>")));
    const struct {
        const QXL::QXLMessage* message;
        const char* secret;
        const char* shown;
    } cases[] = {{sso.get(), "PHNhbWw+c2VjcmV0", "<saml_response>***</saml_response>"},
                 {settings.get(), "KEY-BYTES", "<private_key>***</private_key>"},
                 {name.get(), "c2VjcmV0LXNpZA==", "<sid>***</sid>"}};
    for (const auto& c : cases) {
        const std::string line = qxagent::maskedText(*c.message);
        EXPECT_EQ(std::string::npos, line.find(c.secret)) << line;
        EXPECT_NE(std::string::npos, line.find(c.shown)) << line;
    }
}

// A page may name its session by the ticket as the session element's own
// text, beside the ticket child the daemon adds, at the top or inside a
// command, and may show the same ticket anywhere else: none of it reaches
// the log.
TEST(SecurityCommands, MessageLogMasksASessionNamedByItsOwnText) {
    const std::string command = "<system><get_config/></system>";
    const std::string elsewhere = "<system><get_config><eid>TICKET-TEXT</eid></get_config></system>";
    const struct {
        std::string body;
        const char* extra;
    } forms[] = {
        {command, "<session>TICKET-TEXT<ticket>TICKET-TEXT</ticket></session>"},
        {command, "<session>TICKET-TEXT</session>"},
        {command, "<session><ticket>TICKET-TEXT</ticket></session>"},
        {"<qxcpwatcher><get><session>TICKET-TEXT</session></get></qxcpwatcher>", ""},
        {elsewhere, "<session>TICKET-TEXT<ticket>TICKET-TEXT</ticket></session>"},
        {elsewhere, "<session><ticket>TICKET-TEXT</ticket></session>"},
        {"<x><item><name>LoginTicket</name><value>TICKET-TEXT</value></item><y a='TICKET-TEXT'/></x>", ""},
    };
    for (const auto& form : forms) {
        Msg message(parseXml(request(form.body, "r1", "webclient1", form.extra)));
        ASSERT_TRUE(message.get()) << form.body << form.extra;
        const std::string line = qxagent::maskedText(*message);
        EXPECT_EQ(std::string::npos, line.find("TICKET-TEXT")) << line;
        EXPECT_NE(std::string::npos, line.find("***")) << line;
    }
}

// A restore's token and new passwords are masked by their names, whatever
// their value. A value past the log's bound is cut with its length, once
// the tickets the message shows anywhere are masked in it: a ticket that
// stands after the value, cut in two, leaves no part behind.
TEST(SecurityCommands, MessageLogMasksRestoreFieldsAndCutsLongValues) {
    Msg posted(parseXml(request("<x><item><name>NewPassword</name><value>Np1x</value></item>"
                                "<item><name>NewPasswordAgain</name><value>Np2x</value></item>"
                                "<item><name>RestoreToken</name><value>Rt3x</value></item></x>")));
    ASSERT_TRUE(posted.get());
    const std::string postedLine = qxagent::maskedText(*posted);
    for (const char* secret : {"Np1x", "Np2x", "Rt3x"})
        EXPECT_EQ(std::string::npos, postedLine.find(secret)) << postedLine;

    const std::string ticket = "Q7ZTICKETQ7Z";
    const std::string value = std::string(1020, 'x') + ticket + std::string(5000, 'y');
    Msg message(parseXml(request("<system><get_config><eid>" + value + "</eid></get_config></system>", "r1",
                                 "webclient1", "<session>" + ticket + "</session>")));
    ASSERT_TRUE(message.get());
    const std::string line = qxagent::maskedText(*message);
    EXPECT_EQ(std::string::npos, line.find("Q7Z")) << line;
    EXPECT_NE(std::string::npos, line.find(std::string(1020, 'x') + "***")) << line;
    EXPECT_EQ(std::string::npos, line.find("yyy")) << line;
    EXPECT_NE(std::string::npos, line.find("...[")) << line;
    EXPECT_LT(line.size(), 2048u) << line;
}

}  // namespace
