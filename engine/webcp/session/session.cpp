/*
 * Holds a web session's values for one request and converts them to and from the agent's key/value
 * form. fromAgentValues fills the session, pages read and write through value(), isModified tells
 * whether a private or foreign value was written, and toAgentValues builds what is stored. Private
 * values travel together as one XML text, foreign ones under their own keys, both in base64.
 */
#include "session.h"

#include <cctype>
#include <cstdlib>

#include "locale_switch.h"
#include "logger.h"
#include "protocol/base64.h"

namespace {

const char kForeignElement[] = "Orbisent";
const char kCredsElement[] = "Stub";
const char kReadBackPrefix[] = "ub:";

const char kAuthTypeKey[] = "auth-type";
const char kPrivateKey[] = "qxcp";
const char kLoginKey[] = "login";
const char kTokenKey[] = "token";

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

QXL::QXLSession::ValueData base64Value(const std::string& text) {
    QXL::QXLSession::ValueData value;
    value.setText(QXL::Base64::encode(text));
    return value;
}

bool readBase64(const QXL::QXLSession::ValueData& value, std::string* text) {
    std::string encoded;
    return value.getText(encoded) == 0 && QXL::Base64::decode(encoded, text) == 0;
}

// The whole text must be a number: "13" is taken, "13x" and "" are not. On failure *number keeps
// its value, so an unreadable auth type leaves the session's current one in place.
bool readInt(const QXL::QXLSession::ValueData& value, int* number) {
    std::string text;
    if (value.getText(text) != 0 || text.empty()) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    *number = static_cast<int>(n);
    return true;
}

const QXL::QXLSession::ValueData* find(const QXCPAgentValues& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

}  // namespace

Session::Session()
    : m_authType(NEW_SESSION_AUTH_TYPE), m_creds(xmlNewNode(nullptr, BAD_CAST kCredsElement)) {}

// Foreign and credentials elements are made without a document, so no document frees them and they
// are dropped by hand. Private elements go with the document of m_private.
Session::~Session() {
    clearForeign();
    m_creds.dropElement();
}

void Session::clearForeign() {
    for (auto& entry : m_foreign) entry.second.dropElement();
    m_foreign.clear();
}

// Examples: "eid" and "/qxcp/eid" both name the private value "eid"; "/ub:cart/x" names the
// foreign value "ub:cart", the rest being ignored; "/qxcp/" has an empty name and so ends at the
// credentials.
SessionValue* Session::value(const std::string& pathIn) {
    size_t start = 0;
    while (start < pathIn.size() && isBlank(pathIn[start])) ++start;
    const std::string path = pathIn.substr(start);

    std::string section, name;
    if (!path.empty() && path[0] == '/') {
        const size_t slash = path.find('/', 1);
        section = trimmed(path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
        if (section == kPrivateKey && slash != std::string::npos) name = trimmed(path.substr(slash + 1));
    } else {
        name = trimmed(path);
    }

    if (!name.empty()) return m_private.value(name);
    if (!section.empty() && section != kPrivateKey && section != "creds") return foreignValue(section);
    // Emptied on each such call, so credentials written earlier through the same path are gone
    // after asking for it again.
    m_creds.setString(std::string());
    m_creds.setModified(false);
    return &m_creds;
}

SessionValue* Session::foreignValue(const std::string& key) {
    auto it = m_foreign.find(key);
    if (it != m_foreign.end()) return &it->second;
    SessionValue& v = m_foreign[key];
    // A value under the empty key gets no element.
    if (!key.empty()) v.setElement(xmlNewNode(nullptr, BAD_CAST kForeignElement));
    return &v;
}

bool Session::isModified() const {
    // A foreign value written alone must reach the agent too.
    for (const auto& entry : m_foreign)
        if (entry.second.isModified()) return true;
    return m_private.isModified();
}

QXCPAgentValues Session::toAgentValues() {
    QXCPAgentValues values;
    if (m_id.empty()) return values;
    for (auto& entry : m_foreign) {
        SessionValue& v = entry.second;
        // An emptied foreign value is not sent at all, and an unchanged one is skipped too. The
        // private document, auth type, log-on name and token below are sent each time, whether
        // changed or not.
        if (!v.hasContent()) {
            v.dropElement();
        } else if (v.isModified()) {
            values[entry.first] = base64Value(v.getString());
        }
    }
    std::string xml;
    m_private.serialize(xml);
    values[kAuthTypeKey].setText(std::to_string(m_authType));
    values[kPrivateKey] = base64Value(xml);
    values[kLoginKey].putObj(m_login);
    values[kTokenKey].putObj(m_token);
    return values;
}

void Session::fromAgentValues(const QXCPAgentValues& values) {
    // Destroys the foreign values, and parse below does the same to the private ones, so pointers
    // obtained from value() for either kind end here. Load first, then ask for values.
    clearForeign();
    const std::string prefix(kReadBackPrefix);
    for (const auto& entry : values) {
        if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
        std::string text;
        if (!readBase64(entry.second, &text)) continue;
        xmlNodePtr element = xmlNewNode(nullptr, BAD_CAST kForeignElement);
        if (!element) continue;
        // Taken as it was stored: reading "&..." as entity references would
        // change or drop what a page wrote.
        SessionValue& v = m_foreign[entry.first];
        v.setElement(element);
        v.setString(text);
        // A value that was merely loaded must not count as written, or isModified would report a
        // change and toAgentValues would send it back.
        v.setModified(false);
    }
    if (const QXL::QXLSession::ValueData* v = find(values, kAuthTypeKey)) readInt(*v, &m_authType);
    if (const QXL::QXLSession::ValueData* v = find(values, kLoginKey)) {
        QXL::QXLAuthName login;
        // Read into a local first, so a failing getObj cannot leave a half-read log-on name in the
        // session; the token is handled the same way.
        if (v->getObj(login) == 0) m_login = login;
    }
    if (const QXL::QXLSession::ValueData* v = find(values, kTokenKey)) {
        QXL::QXLToken token;
        if (v->getObj(token) == 0) m_token = token;
    }
    if (const QXL::QXLSession::ValueData* v = find(values, kPrivateKey)) {
        std::string xml;
        if (readBase64(*v, &xml)) m_private.parse(xml);
    }
}

QXL::QXLEID Session::getEid() {
    QXL::QXLEID eid;
    // Asking for a missing "eid" enters an empty value, whose element serialize drops again.
    if (eid.fromString(m_private.value("eid")->getString()) != 0) return QXL::QXLEID::EID_INVALID;
    return eid;
}

void Session::setEid(const QXL::QXLEID& eid) { m_private.value("eid")->setString(eid.toString()); }

std::string Session::getLocale() {
    const std::string locale = m_private.value("active_locale")->getString();
    return locale.empty() ? std::string("C") : locale;
}

int Session::restoreTimeZone() {
    const std::string zone = m_private.value("active_tz")->getString();
    // Called for an empty zone too, so that a zone set for an earlier session does not stay in
    // force in this process.
    set_time_zone(zone.c_str());
    if (zone.empty()) {
        mainLog.log(3, "set default local timezone");
    } else {
        mainLog.log(3, "restore session timezone: '%s'", zone.c_str());
    }
    return 0;
}
