#include "message_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent_store.h"
#include "qxl/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace qxagent {

namespace {

const char kMask[] = "***";

// Elements whose content is a secret wherever they stand.
bool isSecretElement(const std::string& name) {
    return name == "password" || name == "ticket" || name == "token" || name == "sid" || name == "SAMLResponse" ||
           name == "private_key" ||
           name == "saml_response";
}

// Session values and parameters whose value is a secret: an "item" with
// one of these names.
bool isSecretValueName(const std::string& name) {
    return name == "token" || name == "password" || name == "LoginPass" || name == "ticket" || name == "LoginTicket";
}

void replaceContent(QXL::QXLMessageIterator& it) {
    while (it.firstChild() == 0) it.remove();
    it.putValue(std::string(kMask), 0);
}

// A one-time log-on name of the system account (system/generate_pass) is
// a credential too.
bool isSystemPass(QXL::QXLMessageIterator& it) {
    std::string text;
    return it.getName() == "name" && it.getValue(text, 0) == 0 && text.compare(0, sizeof kSystemPassPrefix - 1, kSystemPassPrefix) == 0;
}

void maskTree(QXL::QXLMessageIterator& it) {
    if (isSecretElement(it.getName()) || isSystemPass(it)) {
        replaceContent(it);
        return;
    }
    std::string valueName;
    bool secretItem = it.getValue(valueName, std::string("name")) == 0 && isSecretValueName(valueName);
    if (it.firstChild() != 0) return;
    do {
        if (secretItem && it.getName() == "value") {
            replaceContent(it);
        } else {
            maskTree(it);
        }
    } while (it.nextSibling() == 0);
    it.seekParent();
}

struct Freed {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string maskedText(const QXL::QXLMessage& message) {
    QXL::auto_destroy<QXL::QXLMessage> copy(message.copy(false));
    if (!copy.get()) return "<unreadable message>";
    std::string session;
    if (copy->getSession(session) == 0 && !session.empty()) copy->setSession(kMask);
    if (copy->getSessionID(session) == 0 && !session.empty()) copy->setSessionID(kMask);
    {
        std::unique_ptr<QXL::QXLMessageIterator> it(copy->newIterator());
        if (!it) return "<unreadable message>";
        maskTree(*it);
    }
    std::unique_ptr<char, Freed> text(copy->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION));
    if (!text) return "<unreadable message>";
    std::string line(text.get());
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

int MessageLog::open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    FILE* f = fdopen(fd, "a");
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    m_file.reset(f);
    return 0;
}

void MessageLog::record(const std::string& connectionId, const QXL::QXLMessage& message) {
    if (!m_file) return;
    std::string line = QXL::time2str(std::time(nullptr)) + " " + connectionId + " " + maskedText(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), m_file.get());
    std::fflush(m_file.get());
}

}  // namespace qxagent
