// RestoreAuthMPasswordAuth: password restore of the node's users, whose
// restore profiles are entries of the agent's directory. The pair of user
// name and e-mail address reaches the directory only as escaped values of
// a filter, so that a name such as "*" never matches someone else's entry.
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

AuthResult RestoreAuthMPasswordAuth::log_on(QXCPCallOperator* op, const HttpRequest& request,
                                            const QXL::QXLGUID& realm, const QXL::QXLEID& container,
                                            Session** out) {
    assert(op && out);
    const std::string login = request.login.name().isSpecified() ? request.login.name().get() : std::string();
    if (request.noRestore || login.empty() || request.email.empty()) return AUTH_NEED_LOGIN;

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
    std::vector<QXL::QXLDirEntry> found;
    if (directory.search(&found, base, SCOPE_ONE_LEVEL, restore_auth_filter(request),
                         std::vector<std::string>(1, "userRealm"), false, 0, 0, std::vector<std::string>()) != 0) {
        QXCP_LOG_LOCATED("QXLDirMAgent::search has failed.");
        return AUTH_NEED_LOGIN;
    }
    if (found.empty()) return AUTH_NEED_LOGIN;

    HttpRequest copy(request);
    for (const auto& attribute : found.front().attributes) {
        if (attribute.first != "userRealm" || attribute.second.empty()) continue;
        if (copy.login.realm().fromString(attribute.second.front()) != 0) {
            QXCP_LOG_LOCATED("QXLGUID::fromString has failed.");
            return AUTH_NEED_LOGIN;
        }
    }
    return QXCPAuthMethod::log_on(op, copy, realm, container, out);
}
