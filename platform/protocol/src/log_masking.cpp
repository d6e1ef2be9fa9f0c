#include "protocol/log_masking.h"

#include <algorithm>
#include <cstring>

const char kLogMask[] = "***";

namespace {

// Elements of the agent's messages and of the panel's documents.
const char* const kSecretElements[] = {"password",      "ticket",        "token",
                                       "restore_token", "saml_response", "private_key"};
// Form fields, cookies, session values and stylesheet parameters. A
// restore link's token and the new password it sets are masked by name
// wherever they are posted, not only where a restore page reads them.
const char* const kSecretNames[] = {"LoginPass",    "LoginTicket", "qxcpSession", "SAMLResponse", "NewPassword",
                                    "NewPasswordAgain", "RestoreToken", "password", "ticket", "ticketid", "token"};
// Fields that travel in query strings, URLs and cookie headers.
const char* const kSecretFields[] = {"LoginPass",   "LoginTicket",      "qxcpSession", "SAMLResponse",
                                     "NewPassword", "NewPasswordAgain", "RestoreToken"};
// Names whose value is a session ticket (or a part of one).
const char* const kTicketNames[] = {"ticket", "ticketid", "LoginTicket", "qxcpSession", "session", "session_id"};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
    return std::any_of(names, names + N, [&](const char* n) { return name == n; });
}

bool starts_field(const std::string& text, size_t at) {
    return at == 0 || std::strchr("?&; \t", text[at - 1]) != nullptr;
}

bool ends_value(char c) { return c == '\0' || std::strchr("&;# \t\r\n\"'", c) != nullptr; }

}  // namespace

std::string masked_ticket(const std::string& ticket) {
    if (ticket.size() <= 4) return kLogMask;
    return kLogMask + ticket.substr(ticket.size() - 4);
}

bool is_secret_element(const std::string& name) { return listed(kSecretElements, name) || listed(kSecretNames, name); }

bool is_secret_name(const std::string& name) { return listed(kSecretNames, name); }

bool is_ticket_name(const std::string& name) { return listed(kTicketNames, name); }

std::string masked_value(const std::string& name, const std::string& value) {
    return is_ticket_name(name) ? masked_ticket(value) : std::string(kLogMask);
}

std::string mask_secret_fields(const std::string& text) {
    if (text.find('=') == std::string::npos) return text;
    std::string out;
    size_t copied = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!starts_field(text, at)) continue;
        for (const char* field : kSecretFields) {
            const size_t length = std::strlen(field);
            if (text.compare(at, length, field) != 0 || at + length >= text.size() || text[at + length] != '=')
                continue;
            const size_t start = at + length + 1;
            size_t end = start;
            while (end < text.size() && !ends_value(text[end])) ++end;
            out.append(text, copied, start - copied);
            if (end > start) out += masked_value(field, text.substr(start, end - start));
            copied = end;
            at = end > 0 ? end - 1 : end;
            break;
        }
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

void LogSecrets::add(const std::string& value, const std::string& masked) {
    if (value.size() < kMinLength) return;
    for (const auto& known : m_values)
        if (known.first == value) return;
    m_values.emplace_back(value, masked);
    // Longer values first: a value that holds a shorter one is masked whole.
    std::stable_sort(m_values.begin(), m_values.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void LogSecrets::addTicket(const std::string& ticket) { add(ticket, masked_ticket(ticket)); }

void LogSecrets::addSecret(const std::string& value) { add(value, kLogMask); }

std::string LogSecrets::apply(const std::string& text) const {
    std::string out = text;
    for (const auto& known : m_values) {
        size_t at = 0;
        while ((at = out.find(known.first, at)) != std::string::npos) {
            out.replace(at, known.first.size(), known.second);
            at += known.second.size();
        }
    }
    return out;
}

std::string masked_log_text(const std::string& text, const LogSecrets& secrets) {
    std::string out = mask_secret_fields(text);
    return secrets.empty() ? out : secrets.apply(out);
}
