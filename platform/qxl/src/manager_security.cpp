// The single-sign-on and security managers' clients.
#include <memory>

#include "protocol/element_ids.h"
#include "qxl/security_clients.h"

namespace QXL {

namespace {

// Carries single sign-on and access checks to the agent. The log-on trades a SAML response for a
// ticket and a token; an access check sends operations, a token and scopes, and gets back a map
// from scope to verdict. The two forms of the check differ in how they name operations and scopes,
// but share one template that walks the verdicts and takes the reading of a scope as a parameter.
// Results replace the caller's only after the whole answer has read.
constexpr int EID = elementId("eid");
constexpr int TICKET = elementId("ticket");

class SettingsReader : public QXLMsgReader {
public:
    explicit SettingsReader(QXLSSOServiceProviderConfig* settings) : m_settings(settings) {}
    int read(const QXLMessageIterator& answer) override {
        QXLSSOServiceProviderConfig settings;
        int rc = QXLReaderID(QXLSSOServiceProviderConfig::Reader(), std::string("sp_config"), QXL_READER_REQUIRED)(
            answer, settings);
        // The pointer may be null: the settings must then still read for the call to succeed, but
        // nothing is stored.
        if (rc == 0 && m_settings) *m_settings = settings;
        return rc;
    }

private:
    QXLSSOServiceProviderConfig* m_settings;
};

class SessionReader : public QXLMsgReader {
public:
    SessionReader(std::string* ticket, QXLToken* token) : m_ticket(ticket), m_token(token) {}
    int read(const QXLMessageIterator& answer) override {
        std::string ticket;
        QXLToken token;
        // An empty ticket is refused like a missing one, and a ticket without a readable token
        // fails too. All these cases give the same -1.
        if (answer.getValue(ticket, TICKET) != 0 || ticket.empty() ||
            QXLReaderID(QXLToken::Reader(), std::string("token"), QXL_READER_REQUIRED)(answer, token) != 0)
            return -1;
        // Reached only when both parts are good, so the caller never holds a new ticket with an
        // old token. Either pointer may be null.
        if (m_ticket) *m_ticket = ticket;
        if (m_token) *m_token = token;
        return 0;
    }

private:
    std::string* m_ticket;
    QXLToken* m_token;
};

// The answer's "result" elements, a scope and its verdict each, into
// `results` (replaced only when every element reads); `readScope` reads the
// scope of one result at its "result" element.
template <class Scope, class ReadScope>
int readVerdicts(const QXLMessageIterator& answer, std::map<Scope, int>* out, ReadScope readScope) {
    std::map<Scope, int> results;
    if (answer.firstChild(std::string("result")) == 0) {
        int rc = 0;
        do {
            // Declared inside the loop so that each result starts from a fresh scope; a reader
            // that leaves it untouched, as for the null scope, doesn't hand on the previous one.
            Scope scope;
            int verdict = 0;
            rc = readScope(answer, scope);
            if (rc == 0) rc = answer.getValue(verdict, std::string("value"));
            // If two results carry scopes that compare equal, the later verdict wins: 0 followed
            // by 1 leaves 1.
            if (rc == 0) results[scope] = verdict;
        } while (rc == 0 && answer.nextSibling(std::string("result")) == 0);
        answer.seekParent();
        if (rc != 0) return rc;
    }
    // Without any "result" elements this hands over an empty map, so old verdicts don't survive a
    // successful call. The pointer must not be null.
    out->swap(results);
    return 0;
}

// The verdicts on id scopes.
class ResultsReader : public QXLMsgReader {
public:
    explicit ResultsReader(std::map<QXLIDScope, int>* results) : m_results(results) {}
    int read(const QXLMessageIterator& answer) override {
        return readVerdicts(answer, m_results, [](const QXLMessageIterator& at, QXLIDScope& scope) {
            return QXLReaderID(QXLIDScope::Reader(), std::string("scope"), QXL_READER_REQUIRED)(at, scope);
        });
    }

private:
    std::map<QXLIDScope, int>* m_results;
};

// The same for scopes of any kind: a scope element without type and
// fields stands for the null scope.
class ScopeResultsReader : public QXLMsgReader {
public:
    explicit ScopeResultsReader(std::map<QXLScopeSP, int>* results) : m_results(results) {}
    int read(const QXLMessageIterator& answer) override {
        return readVerdicts(answer, m_results, [](const QXLMessageIterator& at, QXLScopeSP& scope) {
            int rc = at.seek(std::string("scope"));
            if (rc != 0) return rc;
            // For the null scope nothing is read and the pointer stays as it came, null, with rc
            // still 0 from the seek. Its verdict is then stored under the null key.
            if (!isNullScope(at)) rc = QXLReaderDerived<QXLScope>(false)(at, scope);
            // Undoes the seek whether or not the scope was read; the verdict's "value" is a child
            // of "result" and is looked for next.
            at.seekParent();
            return rc;
        });
    }

private:
    // A type alone proves a real scope. Without one a single child is enough, and as firstChild
    // has then moved into it, seekParent must restore the position before the scope is read.
    static bool isNullScope(const QXLMessageIterator& at) {
        if (!at.getType().empty()) return false;
        if (at.firstChild() != 0) return true;
        at.seekParent();
        return false;
    }

    std::map<QXLScopeSP, int>* m_results;
};

}  // namespace

QXLSSOAgent::QXLSSOAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLSSO>(eid, provider) {
    setTarget("sso");
}

int QXLSSOAgent::getRegistered(const QXLEID& env, QXLSSOServiceProviderConfig* settings) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_registered", 0, nullptr));
    if (!it || it->putObj(env, EID) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new SettingsReader(settings));
}

int QXLSSOAgent::login(std::string* ticket, QXLToken* token, const std::string& samlResponse, const QXLEID& env,
                       const std::string& setting) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("login", 0, nullptr));
    // The three values are required parts of the command and are written even when empty; the
    // setting travels as "provider_id".
    if (!it || it->putValue(samlResponse, std::string("saml_response")) != 0 || it->putObj(env, EID) != 0 ||
        it->putValue(setting, std::string("provider_id")) != 0)
        return dropRequest(m_request);
    return endCommandWithAnswer(new SessionReader(ticket, token));
}

QXLSecurityMAgent::QXLSecurityMAgent(const QXLEID& eid,
                                     const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLSecurityM>(eid, provider) {
    setTarget("securitym");
}

int QXLSecurityMAgent::clusterAccessCheck(std::map<QXLIDScope, int>& results, const std::string& operation,
                                          const QXLToken* token, const std::vector<QXLIDScope>& scopes,
                                          const std::string& extra) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("cluster_access_check", 0, nullptr));
    // This form needs a token: a null one is treated like a failed write and no check is made.
    // Only the extra text is optional and is left out when empty.
    if (!it || !token || it->putValue(operation, std::string("operation")) != 0 ||
        QXLWriterID(QXLToken::Writer(), std::string("token"))(*it, *token) != 0 ||
        QXLWriterList(QXLIDScope::Writer(), std::string("scope"))(*it, scopes) != 0 ||
        (!extra.empty() && it->putValue(extra, std::string("extra")) != 0))
        return dropRequest(m_request);
    return endCommandWithAnswer(new ResultsReader(&results));
}

int QXLSecurityMAgent::clusterAccessCheck(std::map<QXLScopeSP, int>& results,
                                          const std::vector<unsigned int>& operations, const QXLToken* token,
                                          const std::vector<QXLScopeSP>& scopes, const std::string& extra) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("cluster_access_check", 0, nullptr));
    if (!it) return dropRequest(m_request);
    // Operations go by number here, each as decimal text in its own element: 3 and 7 give two
    // "operation_id" elements, "3" and "7".
    for (unsigned int operation : operations)
        if (it->putValue(std::to_string(operation), std::string("operation_id")) != 0) return dropRequest(m_request);
    // In this form the token is optional; a null one just leaves the element out.
    if (token && QXLWriterID(QXLToken::Writer(), std::string("token"))(*it, *token) != 0)
        return dropRequest(m_request);
    for (const QXLScopeSP& scope : scopes) {
        if (it->newChild(std::string("scope")) != 0) return dropRequest(m_request);
        // A null scope writes nothing into its element but keeps the element itself. That is the
        // form ScopeResultsReader takes for a null scope, so it can come back as a key in the
        // results.
        int rc = scope ? scope->write(*it) : 0;
        // Leaves the scope element before the code is tested; the next scope, or the extra text,
        // must be written at the command's level.
        it->seekParent();
        if (rc != 0) return dropRequest(m_request);
    }
    if (!extra.empty() && it->putValue(extra, std::string("extra")) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new ScopeResultsReader(&results));
}

}  // namespace QXL
