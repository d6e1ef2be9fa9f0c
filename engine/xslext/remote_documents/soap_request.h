// The request a page prepares with kp:http-document and the "soap" input
// callbacks send: it waits in the transformation's slot
// "RemoteDocumentDetails" between the two, and is sent at most once.
#pragma once

#include <string>
#include <vector>

#include <libxml/xpath.h>

class xslArgReader;

struct SoapRequest {
    // As the page gave it: an absolute http or https URL.
    std::string url;
    // The same URL with the scheme "soap": the name the document loader
    // opens, which leads libxml2 to the input callbacks.
    std::string soapUrl;
    std::string body;
    // Empty for GET.
    std::string method;
    // Extra header lines, each ending in CR LF; no line holds another CR or
    // LF.
    std::string headers;

    // Fills the request from kp:http-document's four arguments (method,
    // url, headers, body), popping the last first. 0, or -1 with the
    // reason reported as an error and the url left empty, so that nothing
    // can be sent.
    int fromArguments(xmlXPathParserContextPtr ctxt, xslArgReader& args);

    // The header lines without their line ends.
    std::vector<std::string> headerLines() const;
};

// The request of the current transformation, created empty on first use.
SoapRequest& soapRequestSlot();

