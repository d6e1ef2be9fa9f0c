// Password-restore log-ons. A user who lost the password names a user name
// and the mail address of a restore profile (the form's "doRestore"). A
// match logs nobody on: the panel mails a link to the profile's address,
// holding a single-use token that the agent keeps as a digest, bound to
// the user and to this panel and valid for a while. Whatever matched, the
// request gets the same answer (the log-on page, 1) after about the same
// time, and restore requests are throttled per user name, per address and
// per client address.
//
// Following the link (the page "set-password" with "RestoreToken")
// consumes the token and logs on a session restricted to that user whose
// only page sets the user's password (the session's auth type is the
// method's); the agent writes the password and ends every session of the
// user, that one included (which otherwise ends with the link), and the
// user's other pending links.
#pragma once

#include <string>

#include "auth_method.h"
#include "restore_settings.h"
#include "sdk/security_records.h"

// What both restore methods share: the throttle, the link and its mail,
// and the session a link opens.
class RestoreAuthBase : public QXCPAuthMethod {
public:
    explicit RestoreAuthBase(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;

protected:
    // A profile that matched: its user as the agent knows it and the
    // address to mail.
    struct Profile {
        QXL::QXLAuthName user;
        std::string mail;
    };
    // Whether the method serves this panel (a container's, or the node's).
    virtual bool servesPanel(const QXL::QXLEID& container) const = 0;
    // The profile of the request's pair: 3 with *found filled, 1 when none
    // matches, -1 when the profiles cannot be searched.
    virtual AuthResult findProfile(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                                   Profile* found) = 0;

private:
    AuthResult openLink(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container, Session** out);
    AuthResult answerRestore(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container);
    void mailLink(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                  const Profile& profile, const RestoreSettings& settings);
};

// Type "restorepassword" (container panel): the profiles are the "profile"
// elements (attribute "login", child "mail") of the container's private
// document "qxcp-profile".
class RestorePasswordAuth : public RestoreAuthBase {
public:
    explicit RestorePasswordAuth(const QXCPAuthMethodConfig* config) : RestoreAuthBase(config) {}

protected:
    bool servesPanel(const QXL::QXLEID& container) const override;
    AuthResult findProfile(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                           Profile* found) override;
};

// Whether two user names are the same without regard to ASCII letter case
// (whole strings; other bytes compare exactly).
bool sameNameNoCase(const std::string& a, const std::string& b);

// Type "restoreauthmpassword" (administrator panel): the profiles are
// entries of the agent's directory below restore_auth_base, with the
// attributes "userLogin", "mail" and "userRealm" (the realm the user logs
// on in).
class RestoreAuthMPasswordAuth : public RestoreAuthBase {
public:
    explicit RestoreAuthMPasswordAuth(const QXCPAuthMethodConfig* config) : RestoreAuthBase(config) {}

protected:
    bool servesPanel(const QXL::QXLEID& container) const override;
    AuthResult findProfile(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                           Profile* found) override;
};

// Whether a session was opened by a restore link (its only page sets its
// user's password).
bool isRestoreSession(int authType);
class WebCPRequestContext;
// Whether the request is for the page of restore links, "set-password"
// below the panel's script.
bool isSetPasswordPage(const WebCPRequestContext& context);

// "(&(userLogin=NAME)(mail=MAIL))" with the request's user name and e-mail
// address as values escaped for a search filter: "*", "(", ")", "\" and NUL
// become "\XX", so that whatever the form holds only ever matches itself.
std::string restore_auth_filter(const HttpRequest& request);

// "cn=UserAuthProfiles,cn=qxcp," and the base DN of the builtin realm; ""
// when no builtin realm (or none with a base DN) is known, and a search
// then must not run.
std::string restore_auth_base();
