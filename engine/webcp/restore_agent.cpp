/*
 * Builds the four restore commands, sends them to the agent and takes the values out of its
 * answers. Each method opens a command, writes its arguments through the iterator, releases the
 * iterator and then either drops the request, if a write failed, or ends it with a reader for the
 * answer. The readers fill the caller's output pointers and return non-zero for an answer that
 * lacks a needed value. The methods share the inherited m_request, and beginCommand must come
 * before the writes and the end of the command.
 */
#include "restore_agent.h"

#include <functional>
#include <memory>

#include "qxl/manager_clients.h"
#include "sdk/message_iterator.h"
#include "sdk/msg_reader.h"
#include "sdk/reader_writer.h"

namespace {

// An answer read by a function of the answer's manager element.
class FunctionReader : public QXL::QXLMsgReader {
public:
    // The function's result becomes the result of read(): the functions below return 0 for a
    // usable answer and -1 for one that lacks a value.
    explicit FunctionReader(std::function<int(const QXL::QXLMessageIterator&)> read) : m_read(std::move(read)) {}
    int read(const QXL::QXLMessageIterator& answer) override { return m_read(answer); }

private:
    std::function<int(const QXL::QXLMessageIterator&)> m_read;
};

int putText(QXL::QXLMessageIterator& at, const char* name, const std::string& text) {
    return at.putValue(text, std::string(name));
}

}  // namespace

QXCPRestoreAgent::QXCPRestoreAgent(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider)
    : QXL::QXLRequestModificatorAgent<QXCPRestoreAgent>(QXL::QXLEID(), provider) {
    setTarget("authm");
}

int QXCPRestoreAgent::throttle(const std::vector<std::string>& keys, int limit, int period, bool* allowed) {
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand("restore_throttle", 0, nullptr));
    // A null iterator makes this false, and the && chains below then never dereference it. An
    // empty key list still sends the command, with limit and period only.
    bool written = it != nullptr;
    // One element per key: putting a value by name would replace the last.
    for (const std::string& key : keys) {
        // newChild steps into the new element and seekParent steps back out. Without the step
        // back, the second key would nest in the first, and limit and period would land inside the
        // last key.
        written = written && it->newChild(std::string("key")) == 0 && it->putValue(key, 0) == 0 &&
                  it->seekParent() == 0;
    }
    written = written && putText(*it, "limit", std::to_string(limit)) == 0 &&
              putText(*it, "period", std::to_string(period)) == 0;
    // The iterator goes before the request is dropped or sent, so nothing still points into the
    // command by then.
    it.reset();
    if (!written) return QXL::dropRequest(m_request);
    // The function keeps the bare pointer, so the caller's variable must live until the answer has
    // been read.
    return endCommandWithAnswer(new FunctionReader([allowed](const QXL::QXLMessageIterator& answer) {
        int value = 0;
        if (answer.getValue(value, std::string("allowed")) != 0) return -1;
        // Only 1 allows the request: 0 or 2 gives false. If the value is missing, *allowed keeps
        // what the caller put there.
        if (allowed) *allowed = value == 1;
        return 0;
    }));
}

int QXCPRestoreAgent::addToken(const QXL::QXLAuthName& user, const std::string& panel, int lifetime,
                               std::string* token) {
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand("restore_token", 0, nullptr));
    // The chain stops at the first failed write, and a command written in part is dropped below,
    // not sent.
    const bool written = it && QXL::QXLWriterID(QXL::QXLAuthName::Writer(), std::string("authname"))(*it, user) == 0 &&
                         putText(*it, "panel", panel) == 0 &&
                         putText(*it, "lifetime", std::to_string(lifetime)) == 0;
    it.reset();
    if (!written) return QXL::dropRequest(m_request);
    return endCommandWithAnswer(new FunctionReader([token](const QXL::QXLMessageIterator& answer) {
        std::string made;
        // An empty token counts as a failure, so a result of 0 comes with a token that can go into
        // a link.
        if (answer.getValue(made, std::string("restore_token")) != 0 || made.empty()) return -1;
        if (token) *token = made;
        return 0;
    }));
}

int QXCPRestoreAgent::open(const std::string& token, const std::string& panel, std::string* ticket,
                           QXL::QXLAuthName* user, time_t* expires) {
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand("restore_open", 0, nullptr));
    const bool written = it && putText(*it, "restore_token", token) == 0 && putText(*it, "panel", panel) == 0;
    it.reset();
    if (!written) return QXL::dropRequest(m_request);
    return endCommandWithAnswer(new FunctionReader([ticket, user, expires](const QXL::QXLMessageIterator& answer) {
        std::string opened;
        QXL::QXLAuthName name;
        long long until = 0;
        // All three values are read into locals first: an answer with a ticket but no expiry
        // returns -1 and leaves the caller's ticket, user and time unchanged.
        if (answer.getValue(opened, std::string("ticket")) != 0 || opened.empty() ||
            QXL::QXLReaderID(QXL::QXLAuthName::Reader(), std::string("authname"), QXL::QXL_READER_REQUIRED)(
                answer, name) != 0 ||
            answer.getValue(until, std::string("expires")) != 0)
            return -1;
        // Each output may be null when the caller has no use for it.
        if (ticket) *ticket = opened;
        if (user) *user = name;
        if (expires) *expires = static_cast<time_t>(until);
        return 0;
    }));
}

int QXCPRestoreAgent::setPassword(const std::string& ticket, const std::string& password) {
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand("restore_set_password", 0, nullptr));
    // The password travels as Base64, so its bytes need not be fit for message text; the ticket is
    // written as it is.
    const bool written = it && putText(*it, "ticket", ticket) == 0 &&
                         it->putValueBase64(password, std::string("password")) == 0;
    it.reset();
    if (!written) return QXL::dropRequest(m_request);
    // No value is taken from this answer, so there is no output to fill and the result alone tells
    // the outcome.
    return endCommandWithAnswer(new QXL::QXLOKReader());
}
