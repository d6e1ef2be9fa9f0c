// Session: one web session, kept in the agent's session manager between
// requests under its id (the log-on ticket) and held by the operator for
// one request.
//
// It holds private values (one XML document stored as one text), foreign
// values (stored under keys of their own; only keys beginning with "ub:"
// are read back) and a scratch credentials value that is never stored,
// plus the log-on method's type, the agent session's token and the user's
// log-on name.
#pragma once

#include <map>
#include <string>

#include "agent_session.h"
#include "sdk/guid.h"
#include "sdk/security_records.h"
#include "session_private_data.h"
#include "session_value.h"

class Session : public QXCPAgentSession {
public:
    // The auth type of a session that no log-on method has filled yet.
    enum { NEW_SESSION_AUTH_TYPE = 13 };

    Session();
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& getId() const override { return m_id; }
    void setId(const std::string& id) { m_id = id; }
    int getAuthType() const { return m_authType; }
    void setAuthType(int type) { m_authType = type; }
    const QXL::QXLAuthName& getLogin() const { return m_login; }
    void setLogin(const QXL::QXLAuthName& login) { m_login = login; }
    const QXL::QXLToken& getToken() const { return m_token; }
    void setToken(const QXL::QXLToken& token) { m_token = token; }

    // The value a path names (never null; valid as long as the session):
    // "name" or "/qxcp/name" a private value, "/key[/...]" the foreign value
    // of that key, "/", "/creds", "/qxcp" and "" the emptied credentials.
    SessionValue* value(const std::string& path);
    // The foreign value of that key, made when missing.
    SessionValue* foreignValue(const std::string& key);

    // True when a private or a foreign value was written.
    bool isModified() const override;
    // What the agent stores under the id; empty without id. Values left
    // empty lose their elements on the way.
    QXCPAgentValues toAgentValues() override;
    void fromAgentValues(const QXCPAgentValues& values) override;

    // The private value "eid" (EID_INVALID when it names none).
    QXL::QXLEID getEid();
    void setEid(const QXL::QXLEID& eid);
    // The private value "active_locale", "C" when empty.
    std::string getLocale();
    // Applies the private value "active_tz" to the process; 0.
    int restoreTimeZone();

private:
    void clearForeign();

    std::map<std::string, SessionValue> m_foreign;
    SessionPrivateData m_private;
    int m_authType;
    std::string m_id;
    QXL::QXLToken m_token;
    QXL::QXLAuthName m_login;
    SessionValue m_creds;
};
