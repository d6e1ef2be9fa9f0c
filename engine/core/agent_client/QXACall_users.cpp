// QXACall: sessions, single sign-on, authentication and security checks.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QXACall.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "protocol/protocol_errors.h"
#include "qxl/security_clients.h"
#include "qxl/voc_map.h"
#include "sdk/message_iterator.h"

namespace {

const int UNAUTHORIZED_LOGIN = -5;
// ensureUserClass edits users of a realm of this type only; for a realm of another type it returns
// 0 without a change.
const int DIRECTORY_REALM = 1;

const char kLogInOperation[] = "Log in to Kelvora Fleetdesk";
const char kPanelUserClass[] = "QXCPUser";
const char kBasicVocabulary[] = "QXABasicFunctionality";
const char kHostingAdminParameter[] = "tolvaradmin";

enum { ITEM_VALUE = QXL::elementId("data") };

// The value of a parameter of the node's basic vocabulary, through the
// access's vocabularies (the cache file first, the agent when the file does
// not know the node). -1 when there is no such vocabulary or parameter.
int readBasicParameter(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider,
                       const std::string& parameter, std::string* value) {
    // A missing provider, access, vocabulary or parameter all end in -1, so authenticate needs to
    // test only for 0.
    boost::intrusive_ptr<QXL::QXLAccessPrototype> access = provider ? provider->getAccess() : nullptr;
    if (!access) return -1;
    boost::shared_ptr<QXL::QXLVocMap> map = access->getVocabulary(QXL::QXLEID(), kBasicVocabulary);
    if (!map) return -1;
    // readParameter hands back a bare pointer that is owned here, and firstParameter must return 0
    // before a value may be read.
    std::unique_ptr<QXL::QXLVocIterator> it(map->readParameter(parameter));
    if (!it || it->firstParameter() != 0) return -1;
    return it->getValue(*value, ITEM_VALUE);
}

}  // namespace

int QXACall::login(const QXCPLogOnRecord& record, std::string* sessionId, QXL::QXLToken* token) {
    QXL::QXLSessionMAgent client(m_eid, m_access);
    return client.loginFrom(record.client, sessionId, token, record.name, record.password, nullptr);
}

int QXACall::duplicateSession(const std::string& sessionId, std::string* newSessionId, QXL::QXLToken* token) {
    // The client takes its outputs first, so the two ids stand in the opposite order to this
    // method's own: newSessionId is filled, sessionId names the session being copied.
    QXL::QXLSessionMAgent client(m_eid, m_access);
    return client.duplicateSession(newSessionId, token, sessionId, 0);
}

int QXACall::logout(const std::string& sessionId) {
    QXL::QXLSessionMAgent client(m_eid, m_access);
    return client.logout(sessionId);
}

int QXACall::registerClient(const std::string& client, const std::string& sessionId) {
    QXL::QXLSessionMAgent sessions(m_eid, m_access);
    return sessions.registerClient(client, sessionId);
}

int QXACall::saveSession(QXCPAgentSession* session) {
    // The id is tested before the modified state, so a session without a ticket gives -1 even when
    // nothing in it changed.
    if (!session || session->getId().empty()) return -1;
    if (!session->isModified()) return 0;
    QXL::QXLSessionMAgent client(m_eid, m_access);
    client.session(session->getId());
    return client.setValues(session->getId(), session->toAgentValues());
}

int QXACall::loadSession(QXCPAgentSession* session) {
    if (!session) return -1;
    QXL::QXLSessionMAgent client(m_eid, m_access);
    client.session(session->getId());
    QXCPAgentValues values;
    int rc = client.getValues(session->getId(), std::vector<std::string>(), &values);
    if (rc != 0) {
        // Three codes mean that the session no longer exists and become 1; everything else, such
        // as the time-out 307, becomes -1, so a caller does not take a silent agent for an ended
        // session.
        const bool gone = rc == QXL::AgentErrors::SESSION_NOT_FOUND || rc == QXL::AgentErrors::SESSION_ENDED ||
                          rc == QXL::AgentErrors::SESSION_EXPIRED;
        return gone ? 1 : -1;
    }
    session->fromAgentValues(values);
    return 0;
}

int QXACall::getSSORegistered(const QXL::QXLEID& env, QXL::QXLSSOServiceProviderConfig* settings) {
    QXL::QXLSSOAgent client(m_eid, m_access);
    // The answer goes into a local object first, so a failed call leaves the caller's settings as
    // they were. A null settings is allowed and leaves just the result code.
    QXL::QXLSSOServiceProviderConfig fresh;
    int rc = client.getRegistered(env, &fresh);
    if (rc == 0 && settings) *settings = fresh;
    return rc;
}

int QXACall::ssoLogin(const QXL::QXLEID& env, const std::string& samlResponse, const std::string& setting,
                      std::string* sessionId, QXL::QXLToken* token) {
    QXL::QXLSSOAgent client(m_eid, m_access);
    return client.login(sessionId, token, samlResponse, env, setting);
}

int QXACall::authenticate(const QXCPLogOnRecord& record, int* grade) {
    // A null grade is redirected to a local, so the code below can write through the pointer
    // without testing it. The grade is set to 1 before any check and is therefore also 1 on
    // failure.
    int scratch = 1;
    if (!grade) grade = &scratch;
    *grade = 1;
    const QXL::QXLOptionalProperty<std::string>& domain = record.name.domain();
    // This stops an absent domain and the text of EID_INVALID before the password is sent. Any
    // other text goes to the agent, and if it does not parse as an id further down, an
    // authenticated user stays at grade 1.
    if (!domain.isSpecified() || domain.get() == QXL::QXLEID::EID_INVALID.toString()) return -1;

    QXL::QXLToken token;
    QXL::QXLAuthMAgent client(m_eid, m_access);
    int rc = client.authenticate(&token, record.name, record.password);
    if (rc != 0) return rc;

    QXL::QXLEID container;
    if (container.fromString(domain.get()) != 0) return 0;
    // The administrators' group is the container's own ENV_ROLE identity with local id 0.
    // Membership is read from the token the agent has just filled, so this must follow a
    // successful authenticate.
    const QXL::QXLLocalSID administrators(0, QXL::QXLLocalSID::ENV_ROLE, container);
    if (token.groups.count(administrators.getSID()) == 0) return 0;
    std::string hostingAdmin;
    // For a member of the administrators' group, a parameter value of "ops" gives grade 3 to the
    // user "ops" and grade 2 to "guest". When the parameter cannot be read, both keep grade 1.
    if (readBasicParameter(m_access, kHostingAdminParameter, &hostingAdmin) == 0) {
        const std::string name = record.name.name().isSpecified() ? record.name.name().get() : std::string();
        *grade = hostingAdmin == name ? 3 : 2;
    }
    return 0;
}

int QXACall::getAuthName(QXL::QXLAuthName* name, const QXL::QXLSID& sid) {
    QXL::QXLAuthMAgent client(m_eid, m_access);
    int nameType = 0;
    return client.getAuthName(name, &nameType, sid, nullptr);
}

int QXACall::clusterAccessCheck(const QXL::QXLToken* token) {
    // One scope is asked about, so the first entry of results is taken as the verdict, where 0
    // means allowed.
    std::vector<QXL::QXLIDScope> scopes(1, QXL::QXLIDScope(QXL::QXLEID(), 0));
    std::map<QXL::QXLIDScope, int> results;
    QXL::QXLSecurityMAgent client(m_eid, m_access);
    if (client.clusterAccessCheck(results, kLogInOperation, token, scopes, std::string()) != 0)
        return UNAUTHORIZED_LOGIN;
    // An answer without a verdict allows nobody.
    if (results.empty() || results.begin()->second != 0) return UNAUTHORIZED_LOGIN;
    return 0;
}

int QXACall::ensureUserClass(const QXL::QXLAuthName& user) {
    QXL::QXLAuthMAgent client(m_eid, m_access);
    std::set<QXL::QXLSecurityPrincipalSP> principals;
    // Just the objectClass attribute is asked for, as nothing else is changed. The realms are
    // fetched only if this call succeeds, and the first error is returned.
    int rc = client.getUser(principals, std::vector<std::string>(1, "objectClass"), user);
    QXL::QXLRealmList realms;
    if (rc == 0) rc = client.getRealm(realms);
    if (rc != 0) return rc;

    QXL::QXLRealmSP realm;
    for (size_t i = 0; i < realms.size() && !realm; ++i)
        if (realms[i] && realms[i]->getId() == user.realm()) realm = realms[i];
    if (!realm || realm->getType() != DIRECTORY_REALM) return 0;
    // No entry to read means nothing to change.
    if (principals.empty() || !*principals.begin()) return 0;
    QXL::QXLSecurityPrincipal& principal = **principals.begin();
    QXL::QXLNamedOpStrListPropertySP classes = principal.findProperty("objectClass");
    if (!classes) return 0;
    std::vector<std::string> values = classes->values().isSpecified() ? classes->values().get()
                                                                      : std::vector<std::string>();
    // A user who already has the class is not edited, so calling this again at each log-on costs
    // no write.
    if (std::find(values.begin(), values.end(), kPanelUserClass) != values.end()) return 0;
    values.push_back(kPanelUserClass);
    // The whole list is written back, not just the addition, so existing classes survive: "person"
    // becomes "person", "QXCPUser".
    classes->values() = values;
    return client.editUser(user, principal, std::string());
}
