// RestoreAuthMPasswordAuth: password restore of the node's users, whose
// restore profiles are entries of the agent's directory. The pair of user
// name and e-mail address reaches the directory only as escaped values of
// a filter, so that a name such as "*" never matches someone else's entry.
// A match is the user the entry names, in its "userRealm" (without one, in
// the request's own); the entry's own address gets the link.
#include <cassert>

#include "application.h"
#include "auth_method_registry.h"
#include "call_operator.h"
#include "http_request.h"
#include "logger.h"
#include "qxl/dir_clients.h"
#include "restore_password_auth.h"

namespace {

const int RESTOREAUTHMPASSWORD = 6;
const char kProfilesRdns[] = "cn=UserAuthProfiles,cn=qxcp,";
const int SCOPE_ONE_LEVEL = 1;

AuthMethodDeclarerT<RestoreAuthMPasswordAuth> declareRestore(RESTOREAUTHMPASSWORD, "restoreauthmpassword",
                                                             QXCPAuthMethodCreatorPrototype::ADMIN_PANEL);

std::string filterValue(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (char c : text) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            escaped += '\\';
            escaped += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
            escaped += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string restore_auth_filter(const HttpRequest& request) {
    const std::string login = request.login.name().isSpecified() ? request.login.name().get() : std::string();
    return "(&(userLogin=" + filterValue(login) + ")(mail=" + filterValue(request.email) + "))";
}

std::string restore_auth_base() {
    QXL::QXLDirRealmSP builtin = QXCPApplication::instance().getBuiltinRealm();
    if (!builtin || builtin->getBaseDN().empty()) return std::string();
    return kProfilesRdns + builtin->getBaseDN();
}

bool RestoreAuthMPasswordAuth::servesPanel(const QXL::QXLEID& container) const {
    return container == QXL::QXLEID::EID_INVALID;
}

AuthResult RestoreAuthMPasswordAuth::findProfile(QXCPCallOperator* op, const HttpRequest& request,
                                                 const QXL::QXLEID&, Profile* found) {
    assert(op && found);
    QXL::QXLGUID builtin;
    if (QXCPApplication::instance().getQXLConfiguration().getBuiltinRealmID(builtin) != 0) {
        QXCP_LOG_LOCATED("QXLConfiguration::getBuiltinRealmId has failed.");
        return AUTH_FATAL;
    }
    QXCPCallOperatorSP self(op);
    QXL::QXLDirMAgent directory(QXL::QXLEID::EID_INVALID, self->getAccess());
    if (directory.initialize(builtin) != 0) {
        QXCP_LOG_LOCATED("QXLDirMAgent::initialize has failed.");
        return AUTH_FATAL;
    }
    // Without a base the search would run over the whole directory.
    const std::string base = restore_auth_base();
    if (base.empty()) {
        QXCP_LOG_LOCATED("no restore base: the builtin realm names no base DN.");
        return AUTH_NEED_LOGIN;
    }
    std::vector<QXL::QXLDirEntry> entries;
    if (directory.search(&entries, base, SCOPE_ONE_LEVEL, restore_auth_filter(request),
                         std::vector<std::string>{"userRealm", "userLogin", "mail"}, false, 0, 0,
                         std::vector<std::string>()) != 0) {
        QXCP_LOG_LOCATED("QXLDirMAgent::search has failed.");
        return AUTH_NEED_LOGIN;
    }
    if (entries.empty()) return AUTH_NEED_LOGIN;

    // The directory compares without regard to case: the entry's own name
    // and address count, not the form's. The request's domain and realm
    // stay unless the entry names the realm.
    found->user = request.login;
    found->mail = request.email;
    for (const auto& attribute : entries.front().attributes) {
        if (attribute.second.empty()) continue;
        if (attribute.first == "userRealm") {
            if (found->user.realm().fromString(attribute.second.front()) != 0) {
                QXCP_LOG_LOCATED("QXLGUID::fromString has failed.");
                return AUTH_NEED_LOGIN;
            }
        } else if (attribute.first == "userLogin") {
            found->user.name() = attribute.second.front();
        } else if (attribute.first == "mail") {
            found->mail = attribute.second.front();
        }
    }
    return AUTH_JUST_LOGGED;
}
