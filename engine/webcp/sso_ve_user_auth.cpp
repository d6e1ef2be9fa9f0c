// SsoVEuserAuth: log-on of a container user with a SAML response that the
// container's identity provider posted through the browser. The agent alone
// judges the response (signature, issuer, audience, validity) and opens the
// agent session; only after it has accepted the response is the user name
// read from the response's NameID. Every refusal is 1, so that the dispatch
// goes on with the next method.
#include "sso_ve_user_auth.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cassert>
#include <memory>

#include "QXACall.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logger.h"
#include "protocol/base64.h"
#include "ve_user_auth.h"

namespace {

const int SSO = 12;

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XmlCharFree {
    void operator()(xmlChar* s) const { xmlFree(s); }
};

class SsoVEuserAuth : public VEuserAuth {
public:
    explicit SsoVEuserAuth(const QXCPAuthMethodConfig* config) : VEuserAuth(config) {}

    using VEuserAuth::log_on;
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};

AuthMethodDeclarerT<SsoVEuserAuth> declareSso(SSO, "sso", QXCPAuthMethodCreatorPrototype::CONTAINER_PANEL);

}  // namespace

int saml_name_id(const std::string& response, std::string& out) {
    // No network, no DTD loading, no entity substitution: the text came
    // from a browser.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(response.data(), static_cast<int>(response.size()),
                                                       "saml-response.xml", nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        mainLog.error("(SSO) Malformed XML in SAML token");
        return 1;
    }
    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context ||
        xmlXPathRegisterNs(context.get(), BAD_CAST "samlp", BAD_CAST "urn:oasis:names:tc:SAML:2.0:protocol") != 0 ||
        xmlXPathRegisterNs(context.get(), BAD_CAST "saml", BAD_CAST "urn:oasis:names:tc:SAML:2.0:assertion") != 0) {
        mainLog.error("(SSO) Can not initialize XPath search");
        return 1;
    }
    std::unique_ptr<xmlXPathObject, XPathObjectFree> found(
        xmlXPathEvalExpression(BAD_CAST "/samlp:Response/saml:Assertion/saml:Subject/saml:NameID", context.get()));
    if (!found || !found->nodesetval || found->nodesetval->nodeNr == 0) {
        mainLog.error("(SSO) No valid saml:NameID in SAML token");
        return 1;
    }
    std::unique_ptr<xmlChar, XmlCharFree> text(xmlNodeGetContent(found->nodesetval->nodeTab[0]));
    out = text ? reinterpret_cast<const char*>(text.get()) : "";
    return 0;
}

int sso_login_from_name_id(const std::string& nameId, std::string& out) {
    const std::string::size_type end = nameId.find('_');
    std::string decoded;
    if (end == std::string::npos || QXL::Base64::decode(nameId.data(), end, &decoded) != 0) {
        mainLog.error("(SSO) NameID is in unexpected format");
        return 1;
    }
    out.swap(decoded);
    return 0;
}

namespace {

AuthResult SsoVEuserAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID&,
                                 const QXL::QXLEID& container, Session** out) {
    assert(op && out);
    if (request.samlToken.empty()) {
        mainLog.error("(SSO) No SAML token in request - user is not authenticated");
        return AUTH_NEED_LOGIN;
    }
    QXACall call{QXCPCallOperatorSP(op)};
    QXL::QXLSSOServiceProviderConfig settings;
    if (call.getSSORegistered(container, &settings) != 0 || !settings.enabled) {
        mainLog.error("(SSO) SSO is not enabled in current environment");
        return AUTH_NEED_LOGIN;
    }
    mainLog.error("(SSO) Request contains SAML token and SSO is enabled - proceed with authentication");

    const int code = call.ssoLogin(container, request.samlToken, settings.providerID, &m_sessionId, &m_token);
    if (code != 0) {
        mainLog.error("(SSO) Authentication failed with agent code %d", code);
        return AUTH_NEED_LOGIN;
    }
    std::string nameId, user;
    if (saml_name_id(request.samlToken, nameId) != 0 || sso_login_from_name_id(nameId, user) != 0) {
        mainLog.error("(SSO) Can not obtain login of user");
        // The agent session opened for a response we cannot use is not left
        // behind.
        call.logout(m_sessionId);
        m_sessionId.clear();
        m_token = QXL::QXLToken();
        return AUTH_NEED_LOGIN;
    }
    QXL::QXLAuthName login;
    login.name() = user;
    login.domain() = std::string();
    login.realm() = QXL::QXLGUID();
    return create_session(out, login, container);
}

}  // namespace
