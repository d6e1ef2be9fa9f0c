#include "soap_request.h"

#include <cstring>

#include <boost/any.hpp>
#include <libxml/uri.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_error_stream.h"
#include "object_text.h"
#include "protocol/xml_owners.h"

namespace {

const char kSlot[] = "RemoteDocumentDetails";
const char kLineEnd[] = "\r\n";

struct UriFree {
    void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};
using UriOwner = std::unique_ptr<xmlURI, UriFree>;

bool holdsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool isSchemeOneOf(const xmlChar* scheme) {
    return xmlStrcasecmp(scheme, BAD_CAST "http") == 0 || xmlStrcasecmp(scheme, BAD_CAST "https") == 0;
}

// The soap URL of an http or https URL; on refusal the reason instead.
bool toSoapUrl(const std::string& url, std::string& soapUrl, std::string& reason) {
    UriOwner uri(xmlCreateURI());
    if (!uri) {
        reason = "xmlCreateURI failed";
        return false;
    }
    const std::string unsupported = "xmlParseURIReference failed: unsupported URL format " + url;
    if (xmlParseURIReference(uri.get(), url.c_str()) != 0 || !uri->scheme) {
        reason = unsupported;
        return false;
    }
    // Only the web's own schemes: another one would have libxml2 or the
    // client read a file or speak another protocol.
    if (!isSchemeOneOf(BAD_CAST uri->scheme)) {
        reason = "unsupported URL scheme " + std::string(uri->scheme) + " in " + url;
        return false;
    }
    // Without a host the soap name would not begin with "soap://" and the
    // loader would take it for a file name.
    if (!uri->server || !*uri->server) {
        reason = unsupported;
        return false;
    }
    xmlFree(uri->scheme);
    uri->scheme = reinterpret_cast<char*>(xmlStrdup(BAD_CAST "soap"));
    XmlStringOwner text(xmlSaveUri(uri.get()));
    if (!uri->scheme || !text) {
        reason = "xmlCreateURI failed";
        return false;
    }
    soapUrl = xml_text(text);
    return true;
}

bool isTokenCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An element's text content as one header line; false when it would hold a
// line break of its own.
bool appendElementLine(xmlNodePtr element, std::string& headers) {
    XmlStringOwner content(xmlNodeGetContent(element));
    const std::string line = xml_text(content);
    if (holdsLineBreak(line)) return false;
    headers += line;
    headers += kLineEnd;
    return true;
}

// The header lines of a node-set or tree: each element, or each top-level
// element of a document node, gives one line; other nodes give none.
bool headersFromNodes(xmlNodeSetPtr nodes, std::string& headers) {
    if (!nodes) return true;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node) continue;
        if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
            for (xmlNodePtr child = node->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE && !appendElementLine(child, headers)) return false;
        } else if (node->type == XML_ELEMENT_NODE && !appendElementLine(node, headers)) {
            return false;
        }
    }
    return true;
}

// A text given whole: its lines must each end in CR LF (the last may end
// without), be non-empty and hold no other CR or LF.
bool headersFromText(const std::string& text, std::string& headers) {
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find(kLineEnd, start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.empty() || holdsLineBreak(line)) return false;
        headers += line;
        headers += kLineEnd;
        start = end + 2;
    }
    return true;
}

void refuse(const std::string& reason) { xslLevelError << reason << xslFlush; }

}  // namespace

int SoapRequest::fromArguments(xmlXPathParserContextPtr ctxt, xslArgReader& args) {
    url.clear();
    xmlDocPtr doc = nullptr;
    if (ctxt && ctxt->context) doc = ctxt->context->node ? ctxt->context->node->doc : ctxt->context->doc;

    // Every argument is taken before any is judged, so that a refusal
    // leaves none behind on the stack.
    XPathObjectImpostor givenBody, givenHeaders;
    std::string givenUrl;
    if (args.popObject(givenBody) != 0 || args.popObject(givenHeaders) != 0 || args.popString(givenUrl) != 0 ||
        args.popString(method) != 0)
        return -1;

    body = xpathObjectToText(doc, givenBody.get(), false);

    headers.clear();
    const xmlXPathObjectPtr nodes = givenHeaders.get();
    const bool fromNodes = nodes->type == XPATH_NODESET || nodes->type == XPATH_XSLT_TREE;
    if (!(fromNodes ? headersFromNodes(nodes->nodesetval, headers)
                    : headersFromText(xpathObjectToText(doc, nodes, false), headers))) {
        refuse("header line with CR or LF refused");
        return -1;
    }

    std::string reason;
    if (!toSoapUrl(givenUrl, soapUrl, reason)) {
        refuse(reason);
        return -1;
    }

    for (char c : method) {
        if (!isTokenCharacter(static_cast<unsigned char>(c))) {
            refuse("invalid HTTP method " + method);
            return -1;
        }
    }
    url = givenUrl;
    return 0;
}

std::vector<std::string> SoapRequest::headerLines() const {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < headers.size()) {
        std::string::size_type end = headers.find(kLineEnd, start);
        if (end == std::string::npos) end = headers.size();
        lines.push_back(headers.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

SoapRequest& soapRequestSlot() {
    boost::any& slot = xslNamedData(kSlot);
    if (!boost::any_cast<SoapRequest>(&slot)) slot = SoapRequest();
    return *boost::any_cast<SoapRequest>(&slot);
}
