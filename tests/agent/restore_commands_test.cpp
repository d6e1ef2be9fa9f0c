// The agent's password-restore commands: a link's token works once, only
// on its own panel and only until it expires, and is kept as a digest; the
// session it opens may set its user's password and nothing else, which
// ends every session and link of the user, and ends with the link; the
// throttle counts requests per key within a period.
#include <gtest/gtest.h>

#include <string>

#include "agent_test_support.h"

using namespace agent_test;

namespace {

// Drives the restore commands through whole requests to an agent, following a link's life: token()
// issues it, open() exchanges it for a session ticket, and setPassword() uses that ticket. The
// helpers reduce each reply to a short string, either the wanted value or an error code, so that a
// step reads as one comparison. Time passes only when a test moves agent.now, which makes expiry
// exact to the second. In these tests kNode serves as a panel other than the one a token was
// issued for.
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// A missing reply gets a text of its own, so it can be mistaken neither for "ok" nor for an error
// code.
std::string codeOf(const QXL::QXLMessage* reply) {
    if (!reply) return "<no reply>";
    return has(reply, "/data/error") ? valueAt(reply, "/data/error/code") : std::string("ok");
}

std::string authm(const std::string& command, const std::string& body, const std::string& extra = "") {
    return request("<authm><" + command + ">" + body + "</" + command + "></authm>", "r1", "webclient1", extra);
}

class RestoreCommands : public ::testing::Test {
protected:
    // A new token of ct101's user "web" for `panel`; "" when refused.
    std::string token(const std::string& panel = kCt101, const std::string& user = "web", int lifetime = 1800) {
        Msg reply(agent.ask(authm("restore_token", "<authname><name>" + user + "</name><domain>" + kCt101 +
                                                       "</domain></authname><panel>" + panel +
                                                       "</panel><lifetime>" + std::to_string(lifetime) +
                                                       "</lifetime>")));
        // The error code is dropped here, so a test that expects "" shows a refusal but not its
        // reason.
        return codeOf(reply.get()) == "ok" ? valueAt(reply.get(), "/data/restore_token") : std::string();
    }
    // The ticket of the session the token opens on `panel`; "" when refused.
    std::string open(const std::string& token, const std::string& panel = kCt101) {
        Msg reply(agent.ask(authm("restore_open", "<restore_token>" + token + "</restore_token><panel>" + panel +
                                                      "</panel>")));
        if (codeOf(reply.get()) != "ok") return std::string();
        // Every token in these tests is for "web", so each successful opening also checks that the
        // session belongs to that user.
        EXPECT_EQ("web", valueAt(reply.get(), "/data/authname/name")) << textOf(reply.get());
        return valueAt(reply.get(), "/data/ticket");
    }
    std::string setPassword(const std::string& ticket, const std::string& password) {
        Msg reply(agent.ask(authm("restore_set_password",
                                  "<ticket>" + ticket + "</ticket><password>" + b64(password) + "</password>")));
        return codeOf(reply.get());
    }
    std::string verify(const std::string& ticket) {
        Msg reply(agent.ask(request("<sessionm><verify><ticket>" + ticket + "</ticket></verify></sessionm>")));
        return codeOf(reply.get());
    }
    std::string throttle(const std::string& keys, int limit = 5, int period = 900) {
        Msg reply(agent.ask(authm("restore_throttle", keys + "<limit>" + std::to_string(limit) + "</limit><period>" +
                                                          std::to_string(period) + "</period>")));
        // The result is "1" or "0" for an answered request and an error code for a malformed one.
        return codeOf(reply.get()) == "ok" ? valueAt(reply.get(), "/data/allowed") : codeOf(reply.get());
    }

    Agent agent;
};

TEST_F(RestoreCommands, ATokenWorksOnceOnItsOwnPanelUntilItExpires) {
    const std::string first = token();
    ASSERT_EQ(64u, first.size());
    // This second token also leaves a second row in the table, which the count below relies on.
    EXPECT_NE(first, token());
    // Only its digest is kept.
    qxagent::Statement clear(agent.store->db(),
                             "SELECT count(*), sum(instr(lower(hex(digest)), ?1) > 0"
                             " OR instr(CAST(digest AS TEXT), ?1) > 0) FROM restore_tokens");
    ASSERT_EQ(SQLITE_ROW, clear.bind(1, first).step());
    EXPECT_EQ(2, clear.columnInt(0));
    EXPECT_EQ(0, clear.columnInt(1));

    // The wrong panel and the altered token come first on purpose: the token still opens
    // afterwards, so a failed attempt does not use it up.
    EXPECT_EQ("", open(first, kNode));
    // The last character becomes "1" if it was "0" and "0" otherwise, so the altered token differs
    // for any value.
    EXPECT_EQ("", open(first.substr(0, 63) + (first[63] == '0' ? "1" : "0")));
    EXPECT_FALSE(open(first).empty());
    EXPECT_EQ("", open(first));

    const std::string late = token();
    // The default lifetime is 1800 seconds, and a token is already refused at exactly that age.
    agent.now += 1800;
    EXPECT_EQ("", open(late));

    struct Case {
        const char* what;
        std::string panel, user;
        int lifetime;
    } refused[] = {
        {"no such user", kCt101, "nobody", 1800},
        {"no panel", "", "web", 1800},
        {"no lifetime", kCt101, "web", 0},
        {"a lifetime over a day", kCt101, "web", 86401},
    };
    // A day has 86400 seconds, so 86401 is the first lifetime over the limit.
    for (const Case& c : refused) EXPECT_EQ("", token(c.panel, c.user, c.lifetime)) << c.what;
}

TEST_F(RestoreCommands, ALinksSessionSetsItsUsersPasswordAndNothingElse) {
    const std::string ticket = open(token());
    ASSERT_EQ(32u, ticket.size());
    const std::string session = "<session>" + ticket + "</session>";

    // The ticket is valid, so the answers here are 403 for a forbidden action and not 414 for an
    // unknown session.
    Msg duplicate(agent.ask(request("<sessionm><duplicate><ticket>" + ticket + "</ticket></duplicate></sessionm>")));
    EXPECT_EQ("403", codeOf(duplicate.get()));
    Msg select(agent.ask(request("<pager><select><field>pager.env.eid</field></select></pager>", "r2", "webclient1",
                                 session)));
    EXPECT_EQ("403", codeOf(select.get())) << textOf(select.get());
    Msg start(agent.ask(request(std::string("<qxaenvm><stop_env><eid>") + kCt101 + "</eid></stop_env></qxaenvm>",
                                "r3", "webclient1", session)));
    EXPECT_EQ("403", codeOf(start.get())) << textOf(start.get());
    // The panel keeps its values as any session's.
    Msg values(agent.ask(request("<sessionm><set_values><ticket>" + ticket +
                                 "</ticket><item><name>qxcp</name><value>x</value></item></set_values></sessionm>")));
    EXPECT_EQ("ok", codeOf(values.get()));

    // Only a link's session sets a password here.
    const std::string admin = agent.login("admin", "s3cret-admin");
    ASSERT_EQ(32u, admin.size());
    // Even an administrator's ordinary session is refused, so the right comes from the kind of
    // session and not from the role.
    EXPECT_EQ("403", setPassword(admin, "taken-over"));
    // An empty password is refused without ending the session; the same ticket succeeds further
    // down.
    EXPECT_EQ("400", setPassword(ticket, ""));
    // The new password ends the user's sessions and pending links, and
    // nobody else's.
    const std::string container = std::string("<domain>") + kCt101 + "</domain>";
    // An ordinary session and an unused link have to exist before the change, or the checks after
    // it would prove nothing.
    const std::string own = agent.login("web", "s3cret-web", container);
    const std::string pending = token();
    ASSERT_FALSE(own.empty() || pending.empty());
    EXPECT_EQ("ok", setPassword(ticket, "new-web-password"));
    EXPECT_EQ("414", verify(ticket));
    // Setting the password ended this session too, so a link allows one change.
    EXPECT_EQ("414", setPassword(ticket, "again"));
    EXPECT_EQ("414", verify(own));
    EXPECT_EQ("", open(pending));
    EXPECT_EQ("ok", verify(admin));

    auto logsOn = [&](const std::string& user, const std::string& password, const std::string& more) {
        Msg reply(agent.ask(request(logOn("sessionm", "login", user, password, more))));
        return codeOf(reply.get());
    };
    // Logging on shows that the password itself changed: the new one works, the old one gives 401,
    // and the administrator's is untouched.
    EXPECT_EQ("ok", logsOn("web", "new-web-password", container));
    EXPECT_EQ("401", logsOn("web", "s3cret-web", container));
    EXPECT_EQ("ok", logsOn("admin", "s3cret-admin", ""));
}

// However busy, a link's session ends when its link would have.
TEST_F(RestoreCommands, ALinksSessionEndsWithTheLink) {
    const std::string first = token(kCt101, "web", 600);
    agent.now += 300;
    const std::string ticket = open(first);
    ASSERT_FALSE(ticket.empty());
    // With a lifetime of 600, opening at 300 and waiting 299 reaches second 599, where the session
    // still holds. One second later it has ended, although it was verified a moment before;
    // opening the link did not start a new period.
    agent.now += 299;
    EXPECT_EQ("ok", verify(ticket));
    agent.now += 1;
    EXPECT_EQ("2702", verify(ticket));
}

TEST_F(RestoreCommands, TheThrottleCountsEachKeyWithinItsPeriod) {
    const std::string both = "<key>user:web</key><key>client:127.0.0.1</key>";
    // Five requests use up the limit for both keys, and the sixth is refused.
    for (int i = 0; i < 5; ++i) EXPECT_EQ("1", throttle(both)) << i;
    EXPECT_EQ("0", throttle(both));
    // One key over its limit refuses the whole request, here the client's, though "user:other" is
    // new. Alone, that key is allowed.
    EXPECT_EQ("0", throttle("<key>user:other</key><key>client:127.0.0.1</key>"));
    EXPECT_EQ("1", throttle("<key>user:other</key>"));
    // After exactly 900 seconds the old requests no longer count.
    agent.now += 900;
    EXPECT_EQ("1", throttle(both));

    // The first request has no key and the second a limit of 0; the remaining fields are filled in
    // so that each has a single fault.
    for (const std::string& bad : {std::string(), both + "<limit>0</limit>"}) {
        Msg reply(agent.ask(authm("restore_throttle", bad + (bad.empty() ? "<limit>5</limit><period>9</period>"
                                                                        : "<period>9</period>"))));
        EXPECT_EQ("400", codeOf(reply.get())) << bad;
    }
}

}  // namespace
