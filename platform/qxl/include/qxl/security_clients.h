// Clients of the agent's single-sign-on manager ("sso") and security
// manager ("securitym"), in the style of manager_clients.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qxl/manager_clients.h"
#include "sdk/security_records.h"
#include "sdk/sso_records.h"

namespace QXL {

// Single sign-on: the service-provider settings of an environment and the
// log-on with an identity provider's SAML response.
class QXLSSOBase : public QXLFunctional {
public:
    // *settings is replaced only when the answer reads.
    virtual int getRegistered(const QXLEID& env, QXLSSOServiceProviderConfig* settings) = 0;
    // A session for the user the (Base64) SAML response names, checked
    // against the provider `setting` of env; ticket and token on success.
    virtual int login(std::string* ticket, QXLToken* token, const std::string& samlResponse, const QXLEID& env,
                      const std::string& setting) = 0;
};

class QXLSSO : public QXLSSOBase, public virtual QXLRequestModificatorImpl<QXLSSO> {};

class QXLSSOAgent : public QXLRequestModificatorAgent<QXLSSO>, public QXLSSO {
public:
    QXLSSOAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLSSO& getThis() override { return *this; }
    int getRegistered(const QXLEID& env, QXLSSOServiceProviderConfig* settings) override;
    int login(std::string* ticket, QXLToken* token, const std::string& samlResponse, const QXLEID& env,
              const std::string& setting) override;
};

// Security checks: may a token's user perform an operation in each scope.
class QXLSecurityMBase : public QXLFunctional {
public:
    // results: one entry per scope, 0 when allowed. Replaced only when the
    // answer reads. extra may be empty.
    virtual int clusterAccessCheck(std::map<QXLIDScope, int>& results, const std::string& operation,
                                   const QXLToken* token, const std::vector<QXLIDScope>& scopes,
                                   const std::string& extra) = 0;
    // The same check for operations given by id and scopes of any kind. A
    // null token leaves the user to the request's session (set with
    // session()); a null scope asks for the operation anywhere and is
    // answered under a null key.
    virtual int clusterAccessCheck(std::map<QXLScopeSP, int>& results, const std::vector<unsigned int>& operations,
                                   const QXLToken* token, const std::vector<QXLScopeSP>& scopes,
                                   const std::string& extra) = 0;
};

class QXLSecurityM : public QXLSecurityMBase, public virtual QXLRequestModificatorImpl<QXLSecurityM> {};

class QXLSecurityMAgent : public QXLRequestModificatorAgent<QXLSecurityM>, public QXLSecurityM {
public:
    QXLSecurityMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLSecurityM& getThis() override { return *this; }
    int clusterAccessCheck(std::map<QXLIDScope, int>& results, const std::string& operation, const QXLToken* token,
                           const std::vector<QXLIDScope>& scopes, const std::string& extra) override;
    int clusterAccessCheck(std::map<QXLScopeSP, int>& results, const std::vector<unsigned int>& operations,
                           const QXLToken* token, const std::vector<QXLScopeSP>& scopes,
                           const std::string& extra) override;
};

}  // namespace QXL
