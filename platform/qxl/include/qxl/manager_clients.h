// Clients of the agent's managers (sessions, authentication, system,
// operation log, pager). A client is made on the caller's stack for one EID
// and an access provider; its chained settings (timeout, session, ...) fill
// the request context, and the operation that follows builds the command,
// sends it and reads the answer. Each operation answers 0 or the code of
// QXLRequestAgent::endCommandWithAnswer (the agent's error code, a
// QXL_REQUEST_* outcome, or -1 for an answer without the expected element).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "qxl/voc_map.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/info_records.h"
#include "sdk/pager_records.h"
#include "sdk/principal_records.h"
#include "sdk/realm_records.h"
#include "sdk/request.h"
#include "sdk/security_records.h"
#include "sdk/session_value.h"

namespace QXL {

typedef std::map<std::string, QXLSession::ValueData> QXLSessionValues;

// A command that could not be built is dropped whole, so that the client's
// next operation does not send its remains. Answers -1.
inline int dropRequest(QXLMessage*& request) {
    ifDestroy(request);
    request = nullptr;
    return -1;
}

// Session manager ("sessionm"). An empty ticket leaves the ticket element
// out, so that the session set with session() names the session.
class QXLSessionMBase : public QXLFunctional {
public:
    // Opens a session for the user; the values (may be null) are stored in
    // it at once.
    virtual int login(std::string* ticket, QXLToken* token, const QXLAuthName& name, const std::string& password,
                      const QXLSessionValues* values) = 0;
    virtual int logout(const std::string& ticket) = 0;
    virtual int verify(const std::string& ticket) = 0;
    // A new session of the same user; a timeout of 0 keeps the agent's.
    virtual int duplicateSession(std::string* newTicket, QXLToken* token, const std::string& ticket,
                                 int timeout) = 0;
    virtual int registerClient(const std::string& type, const std::string& ticket) = 0;
    // The named values (all of them without names); replaces *values only
    // when the answer reads.
    virtual int getValues(const std::string& ticket, const std::vector<std::string>& names,
                          QXLSessionValues* values) = 0;
    virtual int setValues(const std::string& ticket, const QXLSessionValues& values) = 0;
};

class QXLSessionM : public QXLSessionMBase, public virtual QXLRequestModificatorImpl<QXLSessionM> {};

class QXLSessionMAgent : public QXLRequestModificatorAgent<QXLSessionM>, public QXLSessionM {
public:
    QXLSessionMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLSessionM& getThis() override { return *this; }

    int login(std::string* ticket, QXLToken* token, const QXLAuthName& name, const std::string& password,
              const QXLSessionValues* values) override;
    // login for a client at that address ("" for none), by which the agent
    // also throttles failed log-ons.
    int loginFrom(const std::string& client, std::string* ticket, QXLToken* token, const QXLAuthName& name,
                  const std::string& password, const QXLSessionValues* values);
    int logout(const std::string& ticket) override;
    int verify(const std::string& ticket) override;
    int duplicateSession(std::string* newTicket, QXLToken* token, const std::string& ticket, int timeout) override;
    int registerClient(const std::string& type, const std::string& ticket) override;
    int getValues(const std::string& ticket, const std::vector<std::string>& names, QXLSessionValues* values) override;
    int setValues(const std::string& ticket, const QXLSessionValues& values) override;

private:
    int ticketOnly(const char* command, const std::string& ticket);
};

// Authentication manager ("authm").
class QXLAuthMBase : public QXLFunctional {
public:
    // Checks the user's password; the user's token on success.
    virtual int authenticate(QXLToken* token, const QXLAuthName& name, const std::string& password) = 0;
    // The log-on name of the principal that sid names, and its kind (0 a
    // user, 1 a group) when nameType is not null; realm (may be null) limits
    // the search to one realm. *name is replaced only on success.
    virtual int getAuthName(QXLAuthName* name, int* nameType, const QXLSID& sid, const QXLGUID* realm) = 0;
    // The node's realms, each in its own class.
    virtual int getRealm(QXLRealmList& realms) = 0;
    // The directory entry of a user with the attributes asked for.
    virtual int getUser(std::set<QXLSecurityPrincipalSP>& principals, const std::vector<std::string>& attributes,
                        const QXLAuthName& user) = 0;
    // Writes the principal's attributes back to the user's entry; password
    // may be empty (left as it is).
    virtual int editUser(const QXLAuthName& user, const QXLSecurityPrincipal& principal,
                         const std::string& password) = 0;
};

class QXLAuthM : public QXLAuthMBase, public virtual QXLRequestModificatorImpl<QXLAuthM> {};

class QXLAuthMAgent : public QXLRequestModificatorAgent<QXLAuthM>, public QXLAuthM {
public:
    QXLAuthMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLAuthM& getThis() override { return *this; }
    int authenticate(QXLToken* token, const QXLAuthName& name, const std::string& password) override;
    int getAuthName(QXLAuthName* name, int* nameType, const QXLSID& sid, const QXLGUID* realm) override;
    int getRealm(QXLRealmList& realms) override;
    int getUser(std::set<QXLSecurityPrincipalSP>& principals, const std::vector<std::string>& attributes,
                const QXLAuthName& user) override;
    int editUser(const QXLAuthName& user, const QXLSecurityPrincipal& principal, const std::string& password) override;
};

// System manager ("system").
class QXLSystemAgent : public QXLRequestModificatorAgent<QXLSystemAgent> {
public:
    QXLSystemAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLSystemAgent& getThis() override { return *this; }
    // The node's vocabulary of that name (all of them with an empty name):
    // *answer becomes a copy of the answer's "system" element, the
    // vocabularies under it.
    int getVocabulary(const std::string& name, boost::shared_ptr<const QXLMessage>* answer);
    // The node's vocabularies into *map (its message replaced only when the
    // answer reads), limited to the given vocabulary names, and within them
    // to the items of the given categories and parameter ids (the version
    // item always stays); an empty list limits nothing.
    int getVocabulary(QXLVocMap* map, const std::vector<std::string>& names,
                      const std::vector<std::string>& categories, const std::vector<std::string>& parameters);
    int ping();
    // A one-time log-on name of the system account of env (the node's with
    // an empty EID), to log on with once with an empty password; *name is
    // replaced only on success.
    int generatePass(const QXLEID& env, QXLAuthName* name);
    // The agent's configuration (realms, this node and its master); *conf
    // is replaced only when the answer reads.
    int getConfiguration(QXLConfiguration* conf);
};

// Server group manager ("servergroupm"): the nodes of the cluster, each
// asked through its remote target ("master", or a node's EID in text form).
class QXLServerGroupAgent : public QXLRequestModificatorAgent<QXLServerGroupAgent> {
public:
    QXLServerGroupAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLServerGroupAgent& getThis() override { return *this; }
    // The target node's vocabularies into *map (its message replaced only
    // when the answer reads), limited to the names of `ids` (an empty set
    // limits nothing).
    int getVocabulary(QXLVocMap* map, const QXLVocMap::IDSet& ids);
};

// Operation log ("op_log").
class QXLOpLogBase : public QXLFunctional {
public:
    virtual int putOps(const std::vector<QXLRequestProgressData>& ops) = 0;
};

class QXLOpLog : public QXLOpLogBase, public virtual QXLRequestModificatorImpl<QXLOpLog> {};

class QXLOpLogAgent : public QXLRequestModificatorAgent<QXLOpLog>, public QXLOpLog {
public:
    QXLOpLogAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLOpLog& getThis() override { return *this; }
    int putOps(const std::vector<QXLRequestProgressData>& ops) override;
};

// Pager ("pager"): selects over the agent's objects, e.g. "pager.op_log.id".
class QXLPagerBase : public QXLFunctional {
public:
    // The where clause may be empty; sort (may be null) names the fields
    // the rows are ordered by. *result is replaced only when the answer
    // reads.
    virtual int select(QXLPagerResult& result, const std::vector<std::string>& fields, const std::string& where,
                       const std::vector<std::string>* sort, const QXLPagerLimit& limit) = 0;
};

class QXLPager : public QXLPagerBase, public virtual QXLRequestModificatorImpl<QXLPager> {};

class QXLPagerAgent : public QXLRequestModificatorAgent<QXLPager>, public QXLPager {
public:
    QXLPagerAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLPager& getThis() override { return *this; }
    int select(QXLPagerResult& result, const std::vector<std::string>& fields, const std::string& where,
               const std::vector<std::string>* sort, const QXLPagerLimit& limit) override;
};

}  // namespace QXL
