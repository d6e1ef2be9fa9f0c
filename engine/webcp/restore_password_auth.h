// Password-restore log-ons: a user who lost the password names the user
// name and the e-mail address of a restore profile; a match logs the
// request on through the node's system account (the base's trusted
// log-on), so that the pages that follow let the user set a new password.
// Anything else is 1, so that the dispatch goes on with the next method.
#pragma once

#include <string>

#include "auth_method.h"

// Type "restorepassword" (container panel): the profiles are the "profile"
// elements (attribute "login", child "mail") of the container's private
// document "qxcp-profile".
class RestorePasswordAuth : public QXCPAuthMethod {
public:
    explicit RestorePasswordAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};

// Whether two user names are the same without regard to ASCII letter case
// (whole strings; other bytes compare exactly).
bool sameNameNoCase(const std::string& a, const std::string& b);

// Type "restoreauthmpassword" (administrator panel): the profiles are
// entries of the agent's directory below restore_auth_base, with the
// attributes "userLogin", "mail" and "userRealm" (the realm the user logs
// on in).
class RestoreAuthMPasswordAuth : public QXCPAuthMethod {
public:
    explicit RestoreAuthMPasswordAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};

// "(&(userLogin=NAME)(mail=MAIL))" with the request's user name and e-mail
// address as values escaped for a search filter: "*", "(", ")", "\" and NUL
// become "\XX", so that whatever the form holds only ever matches itself.
std::string restore_auth_filter(const HttpRequest& request);

// "cn=UserAuthProfiles,cn=qxcp," and the base DN of the builtin realm; ""
// when no builtin realm (or none with a base DN) is known, and a search
// then must not run.
std::string restore_auth_base();
