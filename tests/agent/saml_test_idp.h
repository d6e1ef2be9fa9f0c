// An identity provider for the single-sign-on tests: a key and certificate
// made with the openssl command in a directory of its own, SAML responses
// written from a few fields, and signatures made with the XML security
// library the way identity providers make them (enveloped, exclusive
// canonicalisation, RSA-SHA256, the certificate in the KeyInfo).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "protocol/base64.h"
#include "protocol/time_text.h"
#include "support/temp_dir.h"
#include "xmlsec_library.h"

namespace saml_test {

const char kIdpEntityId[] = "https://idp.example.test/saml";
const char kProviderId[] = "ct101-panel";
const char kAcsUrl[] = "https://ct101.example.test/sso/acs";

// A NameID in the form the panel reads: the user name in Base64, "_" and
// more.
inline std::string nameIdOf(const std::string& user) { return QXL::Base64::encode(user) + "_idp-session-1"; }

// What a response says; the defaults make a valid one for `now`.
struct ResponseFields {
    std::string nameId;
    std::string issuer = kIdpEntityId;
    std::string audience = kProviderId;
    std::string recipient = kAcsUrl;
    time_t notBefore = 0;
    time_t notOnOrAfter = 0;
    // A second assertion (of this NameID) after the first, when not empty.
    std::string secondNameId;
};

inline ResponseFields validFor(const std::string& user, time_t now) {
    ResponseFields f;
    f.nameId = nameIdOf(user);
    f.notBefore = now - 60;
    f.notOnOrAfter = now + 300;
    return f;
}

inline std::string samlTime(time_t t) {
    std::string text = QXL::time2str(t);  // "...+0000"
    return text.substr(0, 19) + "Z";
}

inline std::string assertionXml(const ResponseFields& f, const std::string& id, const std::string& nameId) {
    return "<saml:Assertion xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion' ID='" + id +
           "' Version='2.0' IssueInstant='" + samlTime(f.notBefore) + "'>"
           "<saml:Issuer>" + f.issuer + "</saml:Issuer>"
           "<saml:Subject><saml:NameID>" + nameId + "</saml:NameID>"
           "<saml:SubjectConfirmation Method='urn:oasis:names:tc:SAML:2.0:cm:bearer'>"
           "<saml:SubjectConfirmationData NotOnOrAfter='" + samlTime(f.notOnOrAfter) + "' Recipient='" +
           f.recipient + "'/></saml:SubjectConfirmation></saml:Subject>"
           "<saml:Conditions NotBefore='" + samlTime(f.notBefore) + "' NotOnOrAfter='" + samlTime(f.notOnOrAfter) +
           "'><saml:AudienceRestriction><saml:Audience>" + f.audience +
           "</saml:Audience></saml:AudienceRestriction></saml:Conditions>"
           "</saml:Assertion>";
}

// The unsigned response: ID "response-1", its assertion "assertion-1".
inline std::string responseXml(const ResponseFields& f) {
    std::string xml =
        "<?xml version='1.0' encoding='UTF-8'?>"
        "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol' "
        "xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion' ID='response-1' Version='2.0' IssueInstant='" +
        samlTime(f.notBefore) + "' Destination='" + f.recipient + "'>"
        "<saml:Issuer>" + f.issuer + "</saml:Issuer>"
        "<samlp:Status><samlp:StatusCode Value='urn:oasis:names:tc:SAML:2.0:status:Success'/></samlp:Status>" +
        assertionXml(f, "assertion-1", f.nameId);
    if (!f.secondNameId.empty()) xml += assertionXml(f, "assertion-2", f.secondNameId);
    return xml + "</samlp:Response>";
}

// A key pair of an identity provider.
struct IdpKey {
    std::string keyFile;
    std::string certFile;
    std::string certificate;  // PEM text
};

// Makes the provider's key and a second one ("other"); ok() is false when
// the openssl command failed.
class IdentityProvider {
public:
    IdentityProvider() {
        const std::string rsa = "-newkey rsa:2048 -nodes -days 2";
        std::string cmd = "cd " + m_dir.path() + " && openssl req -x509 " + rsa +
                          " -keyout idp.key -out idp.pem -subj /CN=test-idp && openssl req -x509 " + rsa +
                          " -keyout other.key -out other.pem -subj /CN=other-idp";
        m_ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0 && qxagent::xmlSecReady();
        m_idp = load("idp");
        m_other = load("other");
    }
    bool ok() const { return m_ok && !m_idp.certificate.empty() && !m_other.certificate.empty(); }
    const IdpKey& key() const { return m_idp; }
    const IdpKey& otherKey() const { return m_other; }

    // The response signed: a signature in the element `signedId` stands in
    // (the assertion or the response), whose reference names `referenceId`
    // (that same element unless told otherwise). "" when signing failed.
    static std::string sign(const std::string& xml, const IdpKey& key, const std::string& signedId = "assertion-1",
                            std::string referenceId = "") {
        if (referenceId.empty()) referenceId = signedId;
        std::unique_ptr<xmlDoc, DocFree> doc(
            xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "response.xml", nullptr, XML_PARSE_NONET));
        if (!doc) return std::string();
        xmlNode* root = xmlDocGetRootElement(doc.get());
        xmlNode* target = nullptr;
        // The response and its assertions carry the IDs a reference can name.
        auto registerId = [&](xmlNode* n) {
            xmlAttr* id = n->type == XML_ELEMENT_NODE ? xmlHasProp(n, BAD_CAST "ID") : nullptr;
            if (!id) return;
            std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(doc.get(), id->children, 1));
            xmlAddID(nullptr, doc.get(), value.get(), id);
            if (signedId == reinterpret_cast<const char*>(value.get())) target = n;
        };
        registerId(root);
        for (xmlNode* n = root->children; n; n = n->next) registerId(n);
        if (!target) return std::string();
        xmlNode* signature =
            xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
        if (!signature) return std::string();
        // After the Issuer, where the SAML schema places it.
        xmlNode* issuer = xmlSecGetNextElementNode(target->children);
        if (issuer) {
            xmlAddNextSibling(issuer, signature);
        } else {
            xmlAddChild(target, signature);
        }
        std::string uri = "#" + referenceId;
        xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, nullptr,
                                                             BAD_CAST uri.c_str(), nullptr);
        if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) ||
            !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformExclC14NId))
            return std::string();
        xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
        if (!keyInfo || !xmlSecTmplKeyInfoAddX509Data(keyInfo)) return std::string();
        std::unique_ptr<xmlSecDSigCtx, CtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
        if (!ctx) return std::string();
        ctx->signKey =
            xmlSecCryptoAppKeyLoad(key.keyFile.c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
        if (!ctx->signKey ||
            xmlSecCryptoAppKeyCertLoad(ctx->signKey, key.certFile.c_str(), xmlSecKeyDataFormatPem) < 0 ||
            xmlSecDSigCtxSign(ctx.get(), signature) < 0)
            return std::string();
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc.get(), &text, &size);
        std::string signedXml = text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
        xmlFree(text);
        return signedXml;
    }

private:
    struct DocFree {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    struct XmlFree {
        void operator()(xmlChar* p) const { xmlFree(p); }
    };
    struct CtxFree {
        void operator()(xmlSecDSigCtx* ctx) const { xmlSecDSigCtxDestroy(ctx); }
    };

    IdpKey load(const std::string& name) const {
        IdpKey k;
        k.keyFile = m_dir.file(name + ".key");
        k.certFile = m_dir.file(name + ".pem");
        std::ifstream in(k.certFile);
        std::stringstream text;
        text << in.rdbuf();
        k.certificate = text.str();
        return k;
    }

    qxcp_test::TempDir m_dir;
    bool m_ok = false;
    IdpKey m_idp;
    IdpKey m_other;
};

}  // namespace saml_test
