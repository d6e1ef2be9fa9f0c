#include "message_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent_store.h"
#include "protocol/log_bound.h"
#include "protocol/log_masking.h"
#include "qxl/handle.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace qxagent {

namespace {

const char kMask[] = "***";

// Names are compared by length first: most of a message's element names
// differ from every secret one in it, and the log compares each of them.
template <size_t N>
bool is(const std::string& name, const char (&literal)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// Elements whose content is a secret wherever they stand.
bool isSecretElement(const std::string& name) {
    return is(name, "password") || is(name, "ticket") || is(name, "token") || is(name, "sid") ||
           is(name, "SAMLResponse") || is(name, "private_key") || is(name, "saml_response") ||
           is(name, "restore_token");
}

// Session values and parameters whose value is a secret: an "item" with
// one of these names.
bool isSecretValueName(const std::string& name) {
    return is(name, "token") || is(name, "password") || is(name, "LoginPass") || is(name, "ticket") ||
           is(name, "LoginTicket") || is(name, "NewPassword") || is(name, "NewPasswordAgain") ||
           is(name, "RestoreToken");
}

void replaceContent(QXL::QXLMessageIterator& it) {
    while (it.firstChild() == 0) it.remove();
    it.putValue(std::string(kMask), 0);
}

// A one-time log-on name of the system account (system/generate_pass) is
// a credential too.
bool isSystemPass(QXL::QXLMessageIterator& it, const std::string& name) {
    std::string text;
    return is(name, "name") && it.getValue(text, 0) == 0 &&
           text.compare(0, sizeof kSystemPassPrefix - 1, kSystemPassPrefix) == 0;
}

// The element's own text without the white space around it; "" when it
// has none.
std::string ownText(QXL::QXLMessageIterator& it) {
    std::string text;
    if (it.getValue(text, 0) != 0) return std::string();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Elements and items whose value is a session ticket: besides being
// masked where they stand, the ticket is masked wherever else the message
// shows it (`tickets`).
bool isTicketName(const std::string& name) {
    return is(name, "ticket") || is(name, "LoginTicket") || is(name, "session") || is(name, "session_id");
}

void maskTree(QXL::QXLMessageIterator& it, LogSecrets& tickets) {
    const std::string name = it.getName();
    if (isSecretElement(name) || isSystemPass(it, name)) {
        if (isTicketName(name)) tickets.addSecret(ownText(it));
        replaceContent(it);
        return;
    }
    if (is(name, "session")) {
        // A page may name its session by the ticket as the session
        // element's own text, beside the ticket child the daemon adds:
        // such an element is masked whole.
        const std::string ticket = ownText(it);
        if (!ticket.empty() && ticket != kMask) {
            tickets.addSecret(ticket);
            replaceContent(it);
            return;
        }
    }
    std::string valueName;
    bool secretItem = it.getValue(valueName, std::string("name")) == 0 && isSecretValueName(valueName);
    if (it.firstChild() != 0) return;
    do {
        if (secretItem && it.getName() == "value") {
            if (isTicketName(valueName)) tickets.addSecret(ownText(it));
            replaceContent(it);
        } else {
            maskTree(it, tickets);
        }
    } while (it.nextSibling() == 0);
    it.seekParent();
}

// Values past the log's bound are cut (protocol/log_bound.h) once the
// tickets the whole message shows are masked in them: the masking of the
// finished text would no longer find a ticket cut in two. Only elements
// without elements of their own hold a value.
void cutLongValues(QXL::QXLMessageIterator& it, const LogSecrets& tickets) {
    if (it.firstChild() != 0) {
        std::string value;
        if (it.getValue(value, 0) == 0 && value.size() > kLogValueBound)
            it.putValue(bounded_log_value(tickets.empty() ? value : tickets.apply(value)), 0);
        return;
    }
    do {
        cutLongValues(it, tickets);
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
    return maskInPlace(*copy);
}

std::string maskInPlace(QXL::QXLMessage& message) {
    LogSecrets tickets;
    std::string session;
    if (message.getSession(session) == 0 && !session.empty()) {
        tickets.addSecret(session);
        message.setSession(kMask);
    }
    if (message.getSessionID(session) == 0 && !session.empty()) {
        tickets.addSecret(session);
        message.setSessionID(kMask);
    }
    {
        std::unique_ptr<QXL::QXLMessageIterator> it(message.newIterator());
        if (!it) return "<unreadable message>";
        maskTree(*it, tickets);
        it->seekRoot();
        cutLongValues(*it, tickets);
    }
    std::unique_ptr<char, Freed> text(message.toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION));
    if (!text) return "<unreadable message>";
    // A ticket the message holds elsewhere too (the text of another
    // element, an attribute) is masked there as well.
    std::string line = tickets.empty() ? std::string(text.get()) : tickets.apply(text.get());
    // Line breaks are rare (the one after the XML declaration): found by
    // memchr rather than looked at byte by byte.
    char* const begin = &line[0];
    char* const stop = begin + line.size();
    for (const char lineEnd : {'\n', '\r'}) {
        for (char* at = begin; (at = static_cast<char*>(std::memchr(at, lineEnd, stop - at))) != nullptr; ++at)
            *at = ' ';
    }
    return line;
}

int MessageLog::open(const std::string& path, std::string* error) {
    QXL::QXLHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (!fd.isValid()) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    FILE* f = fdopen(fd.get(), "a");
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    fd.release();  // the stream's now
    m_file.reset(f);
    return 0;
}

void MessageLog::recordServed(const std::string& connectionId, QXL::QXLMessage& message) {
    if (!m_file) return;
    std::string line = QXL::time2str(std::time(nullptr)) + " " + connectionId + " " + maskInPlace(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), m_file.get());
    std::fflush(m_file.get());
}

}  // namespace qxagent
