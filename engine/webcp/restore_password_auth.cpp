// RestorePasswordAuth: a container user who lost the password asks for a
// restore with the user name and the e-mail address the container's profile
// document keeps for that user; a match is the container's user of the
// profile's name, and the profile's address gets the link.
#include "restore_password_auth.h"

#include <libxml/tree.h>

#include <memory>

#include "QXACall.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logger.h"
#include "protocol/xml_message.h"

namespace {

const int RESTOREPASSWORD = 5;

AuthMethodDeclarerT<RestorePasswordAuth> declareRestore(RESTOREPASSWORD, "restorepassword",
                                                        QXCPAuthMethodCreatorPrototype::CONTAINER_PANEL);

bool isValid(const QXL::QXLEID& eid) { return eid != QXL::QXLEID::EID_INVALID; }

bool isElement(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

std::string textOf(xmlChar* owned) {
    std::unique_ptr<xmlChar, void (*)(void*)> text(owned, xmlFree);
    return text ? reinterpret_cast<const char*>(text.get()) : std::string();
}

// Whether the profile element is the one of that user name and address:
// the name without regard to (ASCII) case, the address exactly. The
// profile's own name through *name.
bool profileMatches(const xmlNode* profile, const std::string& login, const std::string& mail, std::string* name) {
    if (!xmlHasProp(profile, BAD_CAST "login")) return false;
    *name = textOf(xmlGetProp(profile, BAD_CAST "login"));
    if (!sameNameNoCase(*name, login)) return false;
    for (const xmlNode* c = profile->children; c; c = c->next) {
        if (isElement(c, "mail")) return textOf(xmlNodeGetContent(c)) == mail;
    }
    return false;
}

}  // namespace

bool sameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool RestorePasswordAuth::servesPanel(const QXL::QXLEID& container) const { return isValid(container); }

AuthResult RestorePasswordAuth::findProfile(QXCPCallOperator* op, const HttpRequest& request,
                                            const QXL::QXLEID& container, Profile* found) {
    const std::string login = request.login.name().isSpecified() ? request.login.name().get() : std::string();
    QXL::auto_destroy<QXAXML> profiles(new QXAXML());
    QXACall call{QXCPCallOperatorSP(op)};
    if (call.getPrivate(container, profiles.get()) != 0) {
        QXCP_LOG_FAILED_CALL("QXACall::getPrivate");
        return AUTH_NEED_LOGIN;
    }
    std::unique_ptr<QXL::QXLMessageIterator> it(profiles->newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("QXAXML::newIterator");
        return AUTH_FATAL;
    }
    const xmlNode* root = profiles->m_doc ? xmlDocGetRootElement(profiles->m_doc) : nullptr;
    for (const xmlNode* c = root ? root->children : nullptr; c; c = c->next) {
        std::string name;
        if (!isElement(c, "profile") || !profileMatches(c, login, request.email, &name)) continue;
        // The container's user of that name, in the container users' realm.
        found->user = QXL::QXLAuthName(name);
        found->user.domain() = container.toString();
        found->mail = request.email;
        return AUTH_JUST_LOGGED;
    }
    return AUTH_NEED_LOGIN;
}
