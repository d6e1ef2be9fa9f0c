// The session manager's client: log-on into a session, its values, its
// duplicates and clients, and the log-out.
#include <memory>

#include "log_on_fields.h"
#include "qxl/manager_clients.h"

namespace QXL {

namespace {

// Sends session commands to the target "sessionm" and turns each answer into a return code plus
// optional outputs. A command method begins a command, writes its parameters at the iterator it
// gets, and ends it with a reader that parses the answer. If a parameter can't be written, the
// method leaves through dropRequest instead, so a half-written command is not ended. The readers
// touch the caller's objects only after the whole answer has parsed, and a null output pointer
// means the caller doesn't want that result.
const char kTarget[] = "sessionm";

// A ticket and, when asked for, the token of a log-on or a duplicate.
class TicketReader : public QXLMsgReader {
public:
    // Keeps the caller's pointers, not copies, so both objects must live until the answer has been
    // read.
    TicketReader(std::string* ticket, QXLToken* token) : m_ticket(ticket), m_token(token) {}
    int read(const QXLMessageIterator& answer) override {
        std::string ticket;
        // A missing ticket and an empty one both fail, even if the caller passed no place for it,
        // so 0 from read means that the answer did hold a ticket.
        if (answer.getValue(ticket, std::string("ticket")) != 0 || ticket.empty()) return -1;
        QXLToken token;
        // The token is looked for only when the caller wants it. An answer without one therefore
        // succeeds with a null m_token and fails with -1 otherwise.
        if (m_token && QXLReaderID(QXLToken::Reader(), std::string("token"), QXL_READER_REQUIRED)(answer, token) != 0)
            return -1;
        // Set after both checks, so a failed read leaves the caller's ticket and token as they
        // were.
        if (m_ticket) *m_ticket = ticket;
        if (m_token) *m_token = token;
        return 0;
    }

private:
    std::string* m_ticket;
    QXLToken* m_token;
};

// The items (name, value) of an answer, all or nothing.
class ValuesReader : public QXLMsgReader {
public:
    explicit ValuesReader(QXLSessionValues* values) : m_values(values) {}
    int read(const QXLMessageIterator& answer) override {
        QXLSessionValues values;
        // firstChild moves the iterator although the answer is const, so each way out of this
        // block needs seekParent. An answer without items skips the block and yields an empty set,
        // which is a success.
        if (answer.firstChild(std::string("item")) == 0) {
            do {
                std::string name;
                QXLSession::ValueData value;
                if (answer.getValue(name, std::string("name")) != 0 ||
                    QXLReaderID(QXLSession::ValueData::Reader(), std::string("value"), QXL_READER_REQUIRED)(
                        answer, value) != 0) {
                    answer.seekParent();
                    return -1;
                }
                // If a name comes twice, the later value replaces the earlier one.
                values[name] = value;
            } while (answer.nextSibling(std::string("item")) == 0);
            answer.seekParent();
        }
        // The swap replaces the caller's set and does not merge: a name it held before is gone
        // unless the answer has it too.
        if (m_values) m_values->swap(values);
        return 0;
    }

private:
    QXLSessionValues* m_values;
};

int putTicket(QXLMessageIterator& at, const std::string& ticket) {
    // An empty ticket counts as success and writes no element, so the command goes out without
    // one.
    return ticket.empty() ? 0 : at.putValue(ticket, std::string("ticket"));
}

int putItems(QXLMessageIterator& at, const QXLSessionValues& values) {
    for (const auto& v : values) {
        if (at.newChild(std::string("item")) != 0) return -1;
        int rc = at.putValue(v.first, std::string("name"));
        if (rc == 0) rc = QXLWriterID(QXLSession::ValueData::Writer(), std::string("value"))(at, v.second);
        // Climbs back before rc is judged, so the iterator stands at the command again on success
        // and on failure. Without this the next item would be nested inside the current one.
        at.seekParent();
        if (rc != 0) return -1;
    }
    return 0;
}

}  // namespace

// Writes the fields at the iterator's present position without making an element around them. The
// password goes in as Base64, so whoever reads the field must decode it first.
int putLogOn(QXLMessageIterator& at, const QXLAuthName& name, const std::string& password) {
    if (QXLAuthName::Writer()(at, name) != 0) return -1;
    return at.putValueBase64(password, std::string("password"));
}

QXLSessionMAgent::QXLSessionMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLSessionM>(eid, provider) {
    setTarget(kTarget);
}

int QXLSessionMAgent::login(std::string* ticket, QXLToken* token, const QXLAuthName& name, const std::string& password,
                            const QXLSessionValues* values) {
    return loginFrom(std::string(), ticket, token, name, password, values);
}

int QXLSessionMAgent::loginFrom(const std::string& client, std::string* ticket, QXLToken* token,
                                const QXLAuthName& name, const std::string& password,
                                const QXLSessionValues* values) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("login", 0, nullptr));
    // The tests run from left to right and stop at the first failure, so nothing is written
    // through a null iterator. Null values and an empty client are left out of the command, which
    // is how login, passing an empty client, shares this method.
    if (!it || putLogOn(*it, name, password) != 0 || (values && putItems(*it, *values) != 0) ||
        (!client.empty() && it->putValue(client, std::string("client")) != 0))
        return dropRequest(m_request);
    return endCommandWithAnswer(new TicketReader(ticket, token));
}

// Common body of the commands that carry nothing but a ticket and whose result is nothing but the
// return code.
int QXLSessionMAgent::ticketOnly(const char* command, const std::string& ticket) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand(command, 0, nullptr));
    if (!it || putTicket(*it, ticket) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

int QXLSessionMAgent::logout(const std::string& ticket) { return ticketOnly("logout", ticket); }

int QXLSessionMAgent::verify(const std::string& ticket) { return ticketOnly("verify", ticket); }

int QXLSessionMAgent::duplicateSession(std::string* newTicket, QXLToken* token, const std::string& ticket,
                                       int timeout) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("duplicate", 0, nullptr));
    // The timeout is sent only when positive; with 0 or a negative number the field is absent from
    // the command.
    if (!it || putTicket(*it, ticket) != 0 || (timeout > 0 && it->putValue(timeout, std::string("timeout")) != 0))
        return dropRequest(m_request);
    return endCommandWithAnswer(new TicketReader(newTicket, token));
}

int QXLSessionMAgent::registerClient(const std::string& type, const std::string& ticket) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("register_client", 0, nullptr));
    if (!it || putTicket(*it, ticket) != 0 || it->putValue(type, std::string("type")) != 0)
        return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

int QXLSessionMAgent::getValues(const std::string& ticket, const std::vector<std::string>& names,
                                QXLSessionValues* values) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_values", 0, nullptr));
    if (!it || putTicket(*it, ticket) != 0) return dropRequest(m_request);
    for (const std::string& n : names) {
        // Each name becomes its own "name" child with the text as that child's value, so {"a",
        // "b"} gives two siblings. An empty list adds no child at all.
        if (it->newChild(std::string("name")) != 0 || it->putValue(n, 0) != 0 || it->seekParent() != 0)
            return dropRequest(m_request);
    }
    return endCommandWithAnswer(new ValuesReader(values));
}

int QXLSessionMAgent::setValues(const std::string& ticket, const QXLSessionValues& values) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("set_values", 0, nullptr));
    // putItems writes the same form that ValuesReader parses, an "item" with a "name" and a
    // "value", so a change to one must be made in the other.
    if (!it || putTicket(*it, ticket) != 0 || putItems(*it, values) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

}  // namespace QXL
