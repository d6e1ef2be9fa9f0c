// The authentication manager's client: the check of a user's password,
// names of SIDs, the realms and the directory entries of users.
#include <memory>

#include "log_on_fields.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "sdk/record_fields.h"

namespace QXL {

// Each call here builds one command: beginCommand gives an iterator, the arguments are written at
// it, and a newly allocated reader goes to endCommandWithAnswer, whose code is the call's result.
// If the command can't be begun or an argument can't be written, the call leaves through
// dropRequest and never reaches endCommandWithAnswer. The readers defined here parse the answer
// into locals and touch the caller's objects only after all of it has read, so a failed call
// leaves the old contents in place.
QXLAuthMAgent::QXLAuthMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLAuthM>(eid, provider) {
    setTarget("authm");
}

// The token pointer may be null when only the verdict matters. The answer must still hold a
// readable token, because the reader parses the child before it looks at the pointer.
int QXLAuthMAgent::authenticate(QXLToken* token, const QXLAuthName& name, const std::string& password) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("authenticate", 0, nullptr));
    if (!it || putLogOn(*it, name, password) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new AnswerRecordReader<QXLToken>(token, "token"));
}

}  // namespace QXL

namespace QXL {

namespace {

constexpr int REALMS = elementId("realms");
constexpr int REALM = elementId("realm");

class AuthNameReader : public QXLMsgReader {
public:
    AuthNameReader(QXLAuthName* name, int* type) : m_name(name), m_type(type) {}
    // The name is required and the kind is optional, which is why type starts at 0. Both pointers
    // are tested only after both reads have succeeded, so a caller never gets a new name beside an
    // old kind.
    int read(const QXLMessageIterator& answer) override {
        QXLAuthName name;
        int type = 0;
        int rc = QXLReaderID(QXLAuthName::Reader(), std::string("authname"), QXL_READER_REQUIRED)(answer, name);
        if (rc == 0) rc = fields::getIfPresent(answer, type, std::string("kind"));
        if (rc != 0) return rc;
        if (m_name) *m_name = name;
        if (m_type) *m_type = type;
        return 0;
    }

private:
    QXLAuthName* m_name;
    int* m_type;
};

class RealmsReader : public QXLMsgReader {
public:
    // The list must not be null, as read uses it untested; getRealm passes the address of a
    // reference.
    explicit RealmsReader(QXLRealmList* realms) : m_realms(realms) {}
    int read(const QXLMessageIterator& answer) override {
        QXLRealmList realms;
        int rc = answer.getObject(realms, QXLRealmListReader(REALM, QXL_READER_OPTIONAL, true), REALMS);
        if (rc == 0) m_realms->swap(realms);
        return rc;
    }

private:
    QXLRealmList* m_realms;
};

class PrincipalsReader : public QXLMsgReader {
public:
    explicit PrincipalsReader(std::set<QXLSecurityPrincipalSP>* principals) : m_principals(principals) {}
    int read(const QXLMessageIterator& answer) override {
        std::set<QXLSecurityPrincipalSP> principals;
        // An answer without "user" elements counts as success and leaves the caller with an empty
        // set.
        if (answer.firstChild(std::string("user")) == 0) {
            int rc = 0;
            do {
                // The set keeps pointers, so every element needs its own record; a shared one
                // would be overwritten by the next user.
                QXLSecurityPrincipalSP p(new QXLSecurityPrincipal());
                rc = QXLSecurityPrincipal::Reader()(answer, *p);
                if (rc == 0) principals.insert(p);
            } while (rc == 0 && answer.nextSibling(std::string("user")) == 0);
            // Steps back out of the "user" level before rc is tested, so the iterator stands at
            // the answer again on failure too.
            answer.seekParent();
            if (rc != 0) return rc;
        }
        m_principals->swap(principals);
        return 0;
    }

private:
    std::set<QXLSecurityPrincipalSP>* m_principals;
};

}  // namespace

int QXLAuthMAgent::getAuthName(QXLAuthName* name, int* nameType, const QXLSID& sid, const QXLGUID* realm) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_auth_name", 0, nullptr));
    // The null test comes first, so the writers never use a missing iterator. A null or empty
    // realm is simply left out of the command.
    if (!it || QXLWriterID(QXLSID::Writer(), std::string("sid"))(*it, sid) != 0 ||
        (realm && !realm->isEmpty() && it->putObj(*realm, REALM) != 0))
        return dropRequest(m_request);
    return endCommandWithAnswer(new AuthNameReader(name, nameType));
}

int QXLAuthMAgent::getRealm(QXLRealmList& realms) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_realm", 0, nullptr));
    if (!it) return dropRequest(m_request);
    return endCommandWithAnswer(new RealmsReader(&realms));
}

int QXLAuthMAgent::getUser(std::set<QXLSecurityPrincipalSP>& principals, const std::vector<std::string>& attributes,
                           const QXLAuthName& user) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_user", 0, nullptr));
    if (!it || QXLWriterID(QXLAuthName::Writer(), std::string("authname"))(*it, user) != 0)
        return dropRequest(m_request);
    // newChild moves into the new element, so seekParent has to follow each value. Without it the
    // second of two attributes would be nested in the first instead of standing beside it.
    for (const std::string& a : attributes)
        if (it->newChild(std::string("attribute")) != 0 || it->putValue(a, 0) != 0 || it->seekParent() != 0)
            return dropRequest(m_request);
    return endCommandWithAnswer(new PrincipalsReader(&principals));
}

int QXLAuthMAgent::editUser(const QXLAuthName& user, const QXLSecurityPrincipal& principal,
                            const std::string& password) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("edit_user", 0, nullptr));
    // An empty password writes no "password" element at all, so the command differs from one that
    // carries a password. A password that is given travels Base64-encoded.
    if (!it || QXLWriterID(QXLAuthName::Writer(), std::string("authname"))(*it, user) != 0 ||
        QXLWriterID(QXLSecurityPrincipal::Writer(), std::string("user"))(*it, principal) != 0 ||
        (!password.empty() && it->putValueBase64(password, std::string("password")) != 0))
        return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

}  // namespace QXL
