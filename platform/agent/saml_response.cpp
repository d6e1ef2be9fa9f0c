/*
 * Decides whether a SAML response is accepted and, if so, hands back the subject's name, the ID of
 * a signed element and a time limit. checkSamlResponse first settles the shape of the document: no
 * DOCTYPE, one assertion, and signatures that refer to the element they stand in. IDs are
 * registered before verify runs, since references are resolved through them. Only after the
 * signatures have verified does checkConditions judge issuer, time windows, audience and
 * recipient. The nodes passed around are pointers into the parsed document, which
 * checkSamlResponse holds until it returns.
 */
#include "saml_response.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/time_text.h"
#include "protocol/xml_owners.h"
#include "xmlsec_library.h"

namespace qxagent {

namespace {

const char kProtocolNs[] = "urn:oasis:names:tc:SAML:2.0:protocol";
const char kAssertionNs[] = "urn:oasis:names:tc:SAML:2.0:assertion";
const char kSignatureNs[] = "http://www.w3.org/2000/09/xmldsig#";

// No DTD is loaded, no entity substituted, nothing fetched; a DOCTYPE is
// refused after parsing.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct KeyFree {
    void operator()(xmlSecKey* key) const { xmlSecKeyDestroy(key); }
};
struct DSigCtxFree {
    void operator()(xmlSecDSigCtx* ctx) const { xmlSecDSigCtxDestroy(ctx); }
};

AgentError malformed(const std::string& why) { return AgentError(AGENT_SAML_MALFORMED, why); }
AgentError unmet(const std::string& why) { return AgentError(AGENT_SAML_CONDITIONS, why); }

// Compares the namespace by its URI, not by the prefix, so saml:Assertion and a:Assertion match
// alike when both prefixes are bound to the same URI. Null, text nodes and elements without a
// namespace do not match, so callers may pass any of them.
bool is(const xmlNode* n, const char* ns, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// The element children of `parent` named `name` in `ns`.
std::vector<xmlNode*> children(const xmlNode* parent, const char* ns, const char* name) {
    std::vector<xmlNode*> found;
    // A null parent yields an empty list, which lets lookups be chained without a check between
    // them; only direct children are seen, not deeper descendants.
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (is(c, ns, name)) found.push_back(c);
    return found;
}

xmlNode* child(const xmlNode* parent, const char* ns, const char* name) {
    std::vector<xmlNode*> found = children(parent, ns, name);
    return found.empty() ? nullptr : found.front();
}

// The text content of an element: all its text, comments left out.
std::string content(const xmlNode* n) {
    XmlStringOwner v(xmlNodeGetContent(n));
    return v ? std::string(reinterpret_cast<const char*>(v.get())) : std::string();
}

bool attribute(const xmlNode* n, const char* name, std::string* value) {
    // Only an attribute without a namespace counts. An absent one returns false and leaves the
    // value alone, while an empty one returns true with an empty string.
    XmlStringOwner v(xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name)));
    if (!v) return false;
    *value = reinterpret_cast<const char*>(v.get());
    return true;
}

// Every assertion of the document, wherever it stands (encrypted ones
// included): a second one anywhere could be what another reader takes.
int countAssertions(const xmlNode* n) {
    int count = 0;
    // Walks the siblings in this loop and the levels below by recursion, so an assertion nested in
    // a signature or in another assertion is counted as well. One plain and one encrypted
    // assertion make 2.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (is(n, kAssertionNs, "Assertion") || is(n, kAssertionNs, "EncryptedAssertion")) ++count;
        count += countAssertions(n->children);
    }
    return count;
}

// Makes the element's "ID" attribute an ID of the document, so that a
// signature's reference "#ID" finds it; only these elements can be
// referenced. False when it has none or the value is taken.
bool registerId(xmlDoc* doc, xmlNode* n, std::string* id) {
    // Without a DTD the parser does not know that this attribute is of type ID, so it has to be
    // added by hand.
    xmlAttr* attr = xmlHasNsProp(n, reinterpret_cast<const xmlChar*>("ID"), nullptr);
    if (!attr || !attribute(n, "ID", id) || id->empty()) return false;
    // Refuses a value already registered, so that "#ID" can mean one element only. The response is
    // registered before the assertion, so if both carry "x" it is the assertion that fails.
    if (xmlGetID(doc, reinterpret_cast<const xmlChar*>(id->c_str()))) return false;
    return xmlAddID(nullptr, doc, reinterpret_cast<const xmlChar*>(id->c_str()), attr) != nullptr;
}

// A signature must sign the element it stands in, by that element's ID, and
// nothing else: one reference, "#ID".
bool signsItsParent(const xmlNode* signature, const std::string& parentId) {
    // A missing SignedInfo gives no references and so false. With parentId "_a1" only the URI
    // "#_a1" passes; an empty URI, which means the whole document, does not.
    xmlNode* signedInfo = child(signature, kSignatureNs, "SignedInfo");
    std::vector<xmlNode*> references = children(signedInfo, kSignatureNs, "Reference");
    std::string uri;
    return references.size() == 1 && attribute(references.front(), "URI", &uri) && uri == "#" + parentId;
}

bool enableTransforms(xmlSecDSigCtx* ctx) {
    // Canonicalisation, the enveloped-signature transform and the digests
    // only: no XSLT, XPath or other transform a response could bring along.
    const xmlSecTransformId c14n[] = {xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
                                      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                                      xmlSecTransformInclC14N11Id, xmlSecTransformInclC14N11WithCommentsId};
    const xmlSecTransformId digests[] = {xmlSecTransformSha1Id, xmlSecTransformSha256Id, xmlSecTransformSha384Id,
                                         xmlSecTransformSha512Id};
    const xmlSecTransformId methods[] = {xmlSecTransformRsaSha1Id,     xmlSecTransformRsaSha256Id,
                                         xmlSecTransformRsaSha384Id,   xmlSecTransformRsaSha512Id,
                                         xmlSecTransformEcdsaSha1Id,   xmlSecTransformEcdsaSha256Id,
                                         xmlSecTransformEcdsaSha384Id, xmlSecTransformEcdsaSha512Id};
    // xmlsec takes an empty list as no restriction; from the first entry on, only listed
    // transforms are accepted. Canonicalisation goes into both lists because it is applied to the
    // signed element as well as to SignedInfo.
    for (xmlSecTransformId t : c14n)
        if (xmlSecDSigCtxEnableReferenceTransform(ctx, t) < 0 || xmlSecDSigCtxEnableSignatureTransform(ctx, t) < 0)
            return false;
    // Needed because the signature stands inside the element it signs and must be left out when
    // that element is digested.
    if (xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId) < 0) return false;
    for (xmlSecTransformId t : digests)
        if (xmlSecDSigCtxEnableReferenceTransform(ctx, t) < 0) return false;
    for (xmlSecTransformId t : methods)
        if (xmlSecDSigCtxEnableSignatureTransform(ctx, t) < 0) return false;
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    return true;
}

// Verifies one signature with the provider's key; the key of the settings
// is the only one used, never one the response carries.
AgentError verify(xmlNode* signature, xmlSecKey* key) {
    std::unique_ptr<xmlSecDSigCtx, DSigCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx || !enableTransforms(ctx.get())) return AgentError(AGENT_INTERNAL, "cannot set up the signature check");
    // The context destroys its signKey when it is freed, so it gets a copy; the caller's key is
    // used again for a second signature.
    ctx->signKey = xmlSecKeyDuplicate(key);
    if (!ctx->signKey) return AgentError(AGENT_INTERNAL, "cannot set up the signature check");
    // Both tests are needed: xmlsec returns a negative value when processing fails, but reports a
    // signature that merely does not match through the status, with a return of 0.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0 || ctx->status != xmlSecDSigStatusSucceeded)
        return AgentError(AGENT_SAML_SIGNATURE, "the SAML response's signature does not verify");
    return agentOk();
}

// A time of the response ("2024-05-01T10:00:00Z"; fractions of a second
// and an offset "+01:00" allowed); -1 when it is no time.
time_t samlTime(std::string text) {
    // The fraction is cut out first, since the offset test below relies on a total length of 25:
    // "2024-05-01T10:00:00.123+01:00" becomes "2024-05-01T10:00:00+01:00" and then, without the
    // colon at index 22, "2024-05-01T10:00:00+0100".
    std::string::size_type dot = text.find('.');
    if (dot != std::string::npos) {
        std::string::size_type end = text.find_first_not_of("0123456789", dot + 1);
        if (end == dot + 1) return -1;
        text.erase(dot, end == std::string::npos ? std::string::npos : end - dot);
    }
    if (text.size() == 25 && text[22] == ':') text.erase(22, 1);
    return QXL::str2time(text);
}

// The time window of an element (attributes NotBefore, NotOnOrAfter), each
// bound widened by the allowed clock skew.
AgentError checkWindow(const xmlNode* n, time_t now, const char* what) {
    std::string text;
    // A missing attribute leaves that side of the window open. If the skew were 60 seconds,
    // NotBefore 1000 would pass from 940 on, and NotOnOrAfter 2000 would pass up to 2059 and be
    // expired at 2060.
    if (attribute(n, "NotBefore", &text)) {
        time_t notBefore = samlTime(text);
        // The parse failure must be caught before the comparison, because -1 would count as a
        // moment long past and let the bound pass.
        if (notBefore == static_cast<time_t>(-1)) return malformed(std::string("a malformed NotBefore of the ") + what);
        if (now + kSamlClockSkew < notBefore) return unmet(std::string("the ") + what + " is not valid yet");
    }
    if (attribute(n, "NotOnOrAfter", &text)) {
        time_t notOnOrAfter = samlTime(text);
        if (notOnOrAfter == static_cast<time_t>(-1))
            return malformed(std::string("a malformed NotOnOrAfter of the ") + what);
        if (now - kSamlClockSkew >= notOnOrAfter) return unmet(std::string("the ") + what + " has expired");
    }
    return agentOk();
}

AgentError checkConditions(const xmlNode* assertion, const SamlExpectations& expect) {
    if (!expect.idpEntityId.empty()) {
        xmlNode* issuer = child(assertion, kAssertionNs, "Issuer");
        if (!issuer || content(issuer) != expect.idpEntityId)
            return unmet("the assertion's issuer is not the environment's identity provider");
    }
    std::vector<xmlNode*> conditions = children(assertion, kAssertionNs, "Conditions");
    if (conditions.size() > 1) return malformed("the assertion has more than one Conditions element");
    if (!conditions.empty()) {
        AgentError e = checkWindow(conditions.front(), expect.now, "assertion");
        if (e.failed()) return e;
        // Every audience restriction must name this service provider.
        for (const xmlNode* restriction : children(conditions.front(), kAssertionNs, "AudienceRestriction")) {
            // Audiences within one restriction are alternatives, while separate restrictions must
            // all hold: {A, B} and {B, C} together admit B but not A. A restriction without an
            // Audience names nobody and fails.
            bool named = false;
            for (const xmlNode* audience : children(restriction, kAssertionNs, "Audience"))
                named = named || content(audience) == expect.audience;
            if (!named) return unmet("the assertion is meant for another service provider");
        }
    }
    xmlNode* subject = child(assertion, kAssertionNs, "Subject");
    for (const xmlNode* confirmation : children(subject, kAssertionNs, "SubjectConfirmation")) {
        for (const xmlNode* data : children(confirmation, kAssertionNs, "SubjectConfirmationData")) {
            AgentError e = checkWindow(data, expect.now, "subject confirmation");
            if (e.failed()) return e;
            std::string recipient;
            if (!expect.recipient.empty() && attribute(data, "Recipient", &recipient) &&
                recipient != expect.recipient)
                return unmet("the assertion is meant for another recipient");
        }
    }
    return agentOk();
}



// The earliest NotOnOrAfter of the assertion's time windows (already
// checked to parse), widened by the clock skew; 0 when none is named.
time_t validUntil(const xmlNode* assertion) {
    // Gathers the same elements that checkConditions puts through checkWindow. As all of those
    // windows must hold, the earliest end decides: ends of 2000 and 1500 with a skew of 60 would
    // give 1560, the first second at which checkWindow refuses.
    std::vector<const xmlNode*> windows;
    for (const xmlNode* conditions : children(assertion, kAssertionNs, "Conditions")) windows.push_back(conditions);
    xmlNode* subject = child(assertion, kAssertionNs, "Subject");
    for (const xmlNode* confirmation : children(subject, kAssertionNs, "SubjectConfirmation"))
        for (const xmlNode* data : children(confirmation, kAssertionNs, "SubjectConfirmationData"))
            windows.push_back(data);
    time_t earliest = 0;
    std::string text;
    for (const xmlNode* window : windows) {
        if (!attribute(window, "NotOnOrAfter", &text)) continue;
        time_t end = samlTime(text);
        if (end != static_cast<time_t>(-1) && (earliest == 0 || end < earliest)) earliest = end;
    }
    return earliest == 0 ? 0 : earliest + kSamlClockSkew;
}

}  // namespace

AgentError checkSamlResponse(const std::string& response, const SamlExpectations& expect, SamlAccepted* accepted) {
    if (!xmlSecReady()) return AgentError(AGENT_INTERNAL, "the XML security library is not available");
    // The length is cast to int for xmlReadMemory, so anything above INT32_MAX has to stop here.
    if (response.empty() || response.size() > static_cast<size_t>(INT32_MAX))
        return malformed("the SAML response is empty");
    XmlDocOwner doc(
        xmlReadMemory(response.data(), static_cast<int>(response.size()), "saml-response.xml", nullptr, kParseOptions));
    if (!doc) return malformed("the SAML response is not well-formed XML");
    // libxml2 creates an internal subset for a DOCTYPE even when nothing it names is loaded, so
    // this also catches one that only points elsewhere.
    if (doc->intSubset || doc->extSubset) return malformed("a SAML response must not have a DOCTYPE");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!is(root, kProtocolNs, "Response")) return malformed("the SAML response is no samlp:Response");

    if (countAssertions(root) != 1)
        return AgentError(AGENT_SAML_ASSERTIONS, "a SAML response must hold exactly one assertion");
    // The count above includes nested and encrypted assertions, so the single one found may still
    // be in the wrong place or unreadable; a lone EncryptedAssertion ends here.
    xmlNode* assertion = child(root, kAssertionNs, "Assertion");
    if (!assertion) return malformed("the SAML response's assertion is not a child of the response");

    // The signatures that count: the one of the assertion and the one of the
    // response, each signing the element it stands in.
    std::vector<xmlNode*> assertionSignatures = children(assertion, kSignatureNs, "Signature");
    std::vector<xmlNode*> responseSignatures = children(root, kSignatureNs, "Signature");
    if (assertionSignatures.size() > 1 || responseSignatures.size() > 1)
        return malformed("the SAML response has more than one signature in one element");
    if (assertionSignatures.empty() && responseSignatures.empty())
        return AgentError(AGENT_SAML_UNSIGNED, "the SAML response is not signed");
    std::string responseId, assertionId;
    // registerId comes first in the condition so that it runs for unsigned elements too; its
    // failure matters only when the element is signed. The checks of the references below use the
    // IDs it fills in.
    if (!registerId(doc.get(), root, &responseId) && !responseSignatures.empty())
        return malformed("the signed SAML response has no usable ID");
    if (!registerId(doc.get(), assertion, &assertionId) && !assertionSignatures.empty())
        return malformed("the signed assertion has no usable ID");
    if ((!responseSignatures.empty() && !signsItsParent(responseSignatures.front(), responseId)) ||
        (!assertionSignatures.empty() && !signsItsParent(assertionSignatures.front(), assertionId)))
        return AgentError(AGENT_SAML_SIGNATURE, "a signature of the SAML response signs something else");

    std::unique_ptr<xmlSecKey, KeyFree> key(
        xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(expect.idpCertificate.data()),
                                     static_cast<xmlSecSize>(expect.idpCertificate.size()),
                                     xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr));
    if (!key) return AgentError(AGENT_INTERNAL, "the identity provider's certificate cannot be read");
    std::vector<xmlNode*> signatures(assertionSignatures);
    signatures.insert(signatures.end(), responseSignatures.begin(), responseSignatures.end());
    for (xmlNode* signature : signatures) {
        AgentError e = verify(signature, key.get());
        if (e.failed()) return e;
    }

    AgentError e = checkConditions(assertion, expect);
    if (e.failed()) return e;
    xmlNode* name = child(child(assertion, kAssertionNs, "Subject"), kAssertionNs, "NameID");
    if (!name) return malformed("the assertion names no subject (no NameID)");
    // The output is first touched here, after the last check, so a refused response leaves it
    // unchanged.
    accepted->nameId = content(name);
    // When both elements are signed the assertion's ID is taken; the response's ID is used only if
    // the assertion has no signature of its own.
    accepted->signedId = assertionSignatures.empty() ? responseId : assertionId;
    accepted->validUntil = validUntil(assertion);
    return agentOk();
}

}  // namespace qxagent
