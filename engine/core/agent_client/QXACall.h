// QXACall: the panel's calls to the agent, made on the caller's stack over
// the running operator and dropped after one or a few calls.
//
// Each method makes one call: most build a manager client over the
// operator's synchronous access and call it synchronously (the agent's
// error is then in QXL::getLastErrorData()); send, receive and sendAndWait
// exchange raw messages on a synchronous connection of that access;
// getEnvStatus reads the agent's environment cache. Failures are not
// logged here unless a method says so.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "agent_session.h"
#include "call_operator.h"
#include "request_endpoints.h"
#include "sdk/access.h"
#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/security_records.h"
#include "sdk/sso_records.h"

class QXACall {
public:
    explicit QXACall(const QXCPCallOperatorSP& op);
    ~QXACall();
    QXACall(const QXACall&) = delete;
    QXACall& operator=(const QXACall&) = delete;

    // Whether the result of an agent request (a manager client's call, as
    // login passes it on) says the agent gave no answer at all (the
    // time-out error 307, a call not sent, a lost or broken link) rather
    // than an answer of its own, such as a refusal.
    static bool unanswered(int result);

    // Raw exchange. send sends a copy of msg (version set to 40000) under
    // id, or a new id when it is empty, and sets that id on msg; 0 or -1.
    int send(QXL::QXLMessage* msg, const std::string& id);
    // The next message, whatever its id (the caller owns it); 0 or -1.
    int receive(QXL::QXLMessage** msg);
    // Sends *msg (when not null; it is then destroyed) and waits for the
    // answer with its id (or `id` when nothing is sent; the first message
    // when that is empty). A message without id that has "/data/error" is
    // taken as the answer; every other message goes back to the
    // connection's queue when the wait ends, for the receive that awaits it
    // (a page may send several questions and collect their answers one by
    // one, in any order). A positive
    // timeout (seconds) bounds the whole wait: when it runs out *msg is the
    // error answer the daemon's agent link gives a request that timed out
    // (code 307, carrying the awaited id) and the time-out is logged.
    // Without one each read is bounded by the accesser's own receive
    // time-out. 0 with *msg the answer, or -1.
    int sendAndWait(QXL::QXLMessage** msg, const std::string& id, int timeout);

    // Sessions of the agent's session manager.
    int login(const QXCPLogOnRecord& record, std::string* sessionId, QXL::QXLToken* token);
    int duplicateSession(const std::string& sessionId, std::string* newSessionId, QXL::QXLToken* token);
    int logout(const std::string& sessionId);
    int registerClient(const std::string& client, const std::string& sessionId);
    // Stores a changed session under its id: -1 without a session or id,
    // 0 without a call when nothing changed, else the agent's result.
    int saveSession(QXCPAgentSession* session);
    // Fills the session from the agent: 0, 1 when the session is gone (the
    // agent's 414, 2701 or 2702), -1 for any other failure (the session is
    // then unchanged).
    int loadSession(QXCPAgentSession* session);

    // Single sign-on. *settings is replaced only on success.
    int getSSORegistered(const QXL::QXLEID& env, QXL::QXLSSOServiceProviderConfig* settings);
    int ssoLogin(const QXL::QXLEID& env, const std::string& samlResponse, const std::string& setting,
                 std::string* sessionId, QXL::QXLToken* token);

    // Authentication of a container user, graded: 1 a plain user, 2 an
    // administrator of the container, 3 the hosting panel's administrator.
    // -1 when the record's domain names no container.
    int authenticate(const QXCPLogOnRecord& record, int* grade);
    int getAuthName(QXL::QXLAuthName* name, const QXL::QXLSID& sid);
    // 0 when the token's user may log in to the panel, -5 otherwise.
    int clusterAccessCheck(const QXL::QXLToken* token);
    // Gives a user of a directory realm the object class "QXCPUser".
    int ensureUserClass(const QXL::QXLAuthName& user);

    // Environments.
    // The status pair of env from the environment cache ("1" and "0" for
    // one the cache lacks); -1, both strings empty, without a cache.
    int getEnvStatus(const QXL::QXLEID& env, std::string& first, std::string& second);
    // controlpanel_port="N";tolvar_port="M"; from the node's redirect
    // services.
    int getVtSettings(std::string* ports);
    // env's private value "qxcp-profile", parsed into profile.
    int getPrivate(const QXL::QXLEID& env, QXL::QXLMessage* profile);
    // The container the request is addressed to; EID_INVALID (and 0) when
    // the agent knows none for its address (3804).
    int determineEnv(const QXCPRequestEndpoints& request, QXL::QXLEID* env);
    // The upload directory of the current session's client; -1 without a
    // session.
    int getUploadDir(std::string* dir);

private:
    // receive(), one read waiting at most `boundMs` (0: no bound of ours);
    // *timedOut tells a read that ran out of time from a failed one.
    int receiveWithin(QXL::QXLMessage** msg, int boundMs, bool* timedOut);

    QXL::QXLEID m_eid;
    boost::intrusive_ptr<QXL::QXLAccessProviderPrototype> m_access;
    QXCPCallOperatorSP m_operator;
};
