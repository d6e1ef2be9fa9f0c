// Secrets in the logs: passwords, session tickets, security tokens and SAML
// responses never reach a log as they are. A masked ticket keeps its last
// four characters, enough to tell two sessions apart and too little to use
// one; every other secret shows only "***".
#pragma once

#include <string>
#include <vector>

extern const char kLogMask[];

// "***" and the ticket's last four characters ("***" alone for a short one).
std::string masked_ticket(const std::string& ticket);

// Elements (and attributes) whose whole content is a secret wherever they
// stand: "password", "ticket", "token", "restore_token", "saml_response", ...
bool is_secret_element(const std::string& name);
// Named values whose value is a secret: form fields, cookies, session
// values and stylesheet parameters ("LoginPass", "LoginTicket",
// "qxcpSession", "SAMLResponse", "NewPassword", "RestoreToken", "ticket",
// "token", ...).
bool is_secret_name(const std::string& name);
// Names (of elements, attributes and items) whose value is a session
// ticket: "ticket", "LoginTicket", "qxcpSession", "session", ... A
// "session" element may hold other elements beside its own text: only that
// text is the ticket.
bool is_ticket_name(const std::string& name);
// What a log shows for the secret `value` of that name or element: tickets
// through masked_ticket, everything else as "***".
std::string masked_value(const std::string& name, const std::string& value);

// `text` with the values of secret fields masked where they stand as
// "NAME=value" after the start, "?", "&", ";" or a space: a query string, a
// URL, a cookie header. The value ends at "&", ";", "#", a space or a
// quote.
std::string mask_secret_fields(const std::string& text);

// Values known to be secret in one piece of work (the session's ticket, the
// password of a log-on): every occurrence in logged text is masked, so a
// page that shows its ticket does not put it into a dump. Values shorter
// than kMinLength are not looked for: they would mask ordinary words.
class LogSecrets {
public:
    static const size_t kMinLength = 8;

    void addTicket(const std::string& ticket);
    void addSecret(const std::string& value);
    bool empty() const { return m_values.empty(); }
    // `text` with every known value replaced by its masked form.
    std::string apply(const std::string& text) const;

private:
    void add(const std::string& value, const std::string& masked);

    std::vector<std::pair<std::string, std::string>> m_values;  // value, masked form
};

// A value as a log shows it: secret fields masked, then the known secrets.
std::string masked_log_text(const std::string& text, const LogSecrets& secrets);
