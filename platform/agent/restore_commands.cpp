// The authentication manager's password restore ("authm/restore_*"): the
// throttle of restore requests, the single-use tokens of the links the
// panel mails, the session a link opens, and the new password that session
// sets. The panel decides whether a request matches a profile; the agent
// keeps what every panel process must see alike.
#include <cstdlib>

#include "agent_commands.h"
#include "sdk/security_records.h"

namespace qxagent {

namespace {

const int kMaxRestoreLifetime = 86400;
const int kMaxThrottlePeriod = 86400;
const int kMaxThrottleKeys = 16;
const size_t kMaxPasswordBytes = 1024;

// A decimal number of at most 9 digits from the child `name`; -1 without.
int childNumber(CommandContext& c, const char* name) {
    const std::string text = childText(c.command, std::string(name));
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(text.c_str());
}

QXL::QXLAuthName authNameOf(const UserRecord& user) {
    QXL::QXLAuthName name(user.name);
    if (!user.domain.empty()) name.domain() = user.domain;
    name.realm().fromString(user.realm);
    return name;
}

// The panel a link belongs to: the EID of the environment it serves.
std::string panelOf(CommandContext& c) { return normalGuid(childText(c.command, std::string("panel"))); }

// "key"..., "limit", "period": counts the request under each key; "allowed"
// is 1 while every key stays under the limit within the period, else 0.
AgentError throttle(CommandContext& c) {
    const std::vector<std::string> keys = childTexts(c.command, std::string("key"));
    const int limit = childNumber(c, "limit");
    const int period = childNumber(c, "period");
    if (keys.empty() || keys.size() > static_cast<size_t>(kMaxThrottleKeys) || limit < 1 || period < 1 ||
        period > kMaxThrottlePeriod)
        return AgentError(AGENT_BAD_REQUEST, "a restore throttle needs keys, a limit and a period");
    bool allowed = false;
    if (c.store.countRestoreRequest(keys, limit, period, c.now, &allowed) != 0)
        return AgentError(AGENT_INTERNAL, "cannot count the restore request");
    if (c.answer.putValue(allowed ? 1 : 0, std::string("allowed")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the answer");
    return agentOk();
}

// "authname", "panel", "lifetime": a new link token of that user for that
// panel, answered as "restore_token".
AgentError addToken(CommandContext& c) {
    QXL::QXLAuthName name;
    if (QXL::QXLReaderID(QXL::QXLAuthName::Reader(), std::string("authname"), QXL::QXL_READER_REQUIRED)(c.command,
                                                                                                      name) != 0 ||
        !name.name().isSpecified() || name.name().get().empty())
        return AgentError(AGENT_BAD_REQUEST, "the request names no user");
    const std::string panel = panelOf(c);
    const int lifetime = childNumber(c, "lifetime");
    if (panel.empty() || lifetime < 1 || lifetime > kMaxRestoreLifetime)
        return AgentError(AGENT_BAD_REQUEST, "a restore link needs a panel and a lifetime");
    const std::string domain = name.domain().isSpecified() ? normalGuid(name.domain().get()) : std::string();
    const std::string realm = name.realm().isEmpty() ? std::string() : name.realm().toString();
    UserRecord user;
    if (!c.store.findUser(name.name().get(), domain, realm, &user))
        return AgentError(AGENT_NOT_FOUND, "no such user " + name.name().get());
    std::string token;
    if (c.store.addRestoreToken(user.id, panel, lifetime, c.now, &token) != 0)
        return AgentError(AGENT_INTERNAL, "cannot make a restore link");
    if (c.answer.putValue(token, std::string("restore_token")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the answer");
    return agentOk();
}

// "restore_token", "panel": consumes the token and opens the session of
// its user that may only set the password, until the link's expiry:
// "ticket", "authname", "expires".
AgentError openWithToken(CommandContext& c) {
    const std::string token = childText(c.command, std::string("restore_token"));
    const std::string panel = panelOf(c);
    if (token.empty() || panel.empty())
        return AgentError(AGENT_BAD_REQUEST, "a restore link needs a token and a panel");
    long long userId = 0;
    time_t expires = 0;
    UserRecord user;
    if (c.store.useRestoreToken(token, panel, c.now, &userId, &expires) != 0 || !c.store.userById(userId, &user))
        return AgentError(AGENT_NOT_FOUND, "no such restore link");
    std::string ticket;
    if (c.store.createRestoreSession(user.id, expires, c.now, &ticket) != 0)
        return AgentError(AGENT_INTERNAL, "cannot open the restore session");
    if (c.answer.putValue(ticket, E_TICKET) != 0 ||
        QXL::QXLWriterID(QXL::QXLAuthName::Writer(), std::string("authname"))(c.answer, authNameOf(user)) != 0 ||
        c.answer.putValue(static_cast<long long>(expires), std::string("expires")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the restore session");
    return agentOk();
}

// "ticket" (or the session header) of a link's session, "password"
// (Base64): the user's new password. Every session of the user ends with
// it, the link's own included, and so do the user's other pending links:
// whoever held the old password or another link holds nothing now.
AgentError setPassword(CommandContext& c) {
    std::string ticket = childText(c.command, E_TICKET);
    if (ticket.empty()) c.request.getSession(ticket);
    std::string password;
    if (ticket.empty() || c.command.getValueBase64(password, E_PASSWORD) != 0)
        return AgentError(AGENT_BAD_REQUEST, "setting a password needs a session and a password");
    if (password.empty() || password.size() > kMaxPasswordBytes)
        return AgentError(AGENT_BAD_REQUEST, "a password has 1 to 1024 bytes");
    SessionRecord session;
    AgentError e = useLiveSession(c, ticket, &session);
    if (e.failed()) return e;
    if (!session.restoreOnly) return AgentError(AGENT_FORBIDDEN, "only a restore link's session sets a password here");
    Transaction t(c.store.db());
    if (!t.ok() || c.store.setUserPassword(session.userId, password) != 0 ||
        c.store.endUserAccess(session.userId) != 0 || !t.commit())
        return AgentError(AGENT_INTERNAL, "cannot set the password");
    return answerOk(c);
}

}  // namespace

void addRestoreCommands(CommandTable& table) {
    table["authm/restore_throttle"] = throttle;
    table["authm/restore_token"] = addToken;
    table["authm/restore_open"] = openWithToken;
    table["authm/restore_set_password"] = setPassword;
}

}  // namespace qxagent
