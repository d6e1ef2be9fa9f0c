// The authentication manager's client: the check of a user's password.
#include <memory>

#include "log_on_fields.h"
#include "qxl/manager_clients.h"

namespace QXL {

namespace {
class TokenReader : public QXLMsgReader {
public:
    explicit TokenReader(QXLToken* token) : m_token(token) {}
    int read(const QXLMessageIterator& answer) override {
        QXLToken token;
        int rc = QXLReaderID(QXLToken::Reader(), std::string("token"), QXL_READER_REQUIRED)(answer, token);
        if (rc == 0 && m_token) *m_token = token;
        return rc;
    }

private:
    QXLToken* m_token;
};
}  // namespace

QXLAuthMAgent::QXLAuthMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLAuthM>(eid, provider) {
    setTarget("authm");
}

int QXLAuthMAgent::authenticate(QXLToken* token, const QXLAuthName& name, const std::string& password) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("authenticate", 0, nullptr));
    if (!it || putLogOn(*it, name, password) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new TokenReader(token));
}

}  // namespace QXL
