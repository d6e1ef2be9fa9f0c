// QXCPRestoreAgent: the panel's client of the agent's password-restore
// commands ("authm/restore_*", platform/agent/PROTOCOL.md). The agent keeps
// what every panel process must see alike: the throttle's counts, the
// digests of the links' tokens and the sessions the links open.
//
// Each call answers 0, or the agent's error code (or a request outcome)
// when it failed.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "sdk/request.h"
#include "sdk/security_records.h"

class QXCPRestoreAgent : public QXL::QXLRequestModificatorAgent<QXCPRestoreAgent> {
public:
    explicit QXCPRestoreAgent(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider);
    QXCPRestoreAgent& getThis() override { return *this; }

    // Counts a restore request under each key; *allowed: whether every key
    // had fewer than `limit` requests in the `period` seconds before.
    int throttle(const std::vector<std::string>& keys, int limit, int period, bool* allowed);
    // A new link token of the user for the panel (an EID text), valid
    // `lifetime` seconds.
    int addToken(const QXL::QXLAuthName& user, const std::string& panel, int lifetime, std::string* token);
    // Consumes the token on the panel: the ticket of the session it opens
    // (limited to setting the password), its user and its end.
    int open(const std::string& token, const std::string& panel, std::string* ticket, QXL::QXLAuthName* user,
             time_t* expires);
    // The user's new password through the link's session; it ends every
    // session of the user, that one included, and the user's other links.
    int setPassword(const std::string& ticket, const std::string& password);
};
