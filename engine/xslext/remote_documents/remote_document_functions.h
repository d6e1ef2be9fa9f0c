// Remote documents: a page reads an XML document that a web service answers
// to a request of its choice (method, header lines, body), for example a
// SOAP call, and works on it as a node-set.
//
// kp:http-document prepares the request in the transformation and has the
// XSLT processor's document loader open the URL renamed to the scheme
// "soap"; libxml2 opens such names through the input callbacks below,
// which send the prepared request once (remote_limits.h gives its limits)
// and hand the answer to the parser. The answer is parsed without entity
// substitution, DTD loading or network access.
// remote_documents.cpp registers the function in the panel's namespace and
// the callbacks with the extension framework's start-up.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:http-document(method, url, headers, body): the node-set of the loaded
// document, or an empty node-set after one of these errors:
//   "xmlParseURIReference failed: unsupported URL format <url>" (no scheme,
//     not a URI, or no host), "unsupported URL scheme <scheme> in <url>"
//     (neither http nor https), "xmlCreateURI failed",
//   "header line with CR or LF refused", "invalid HTTP method <method>",
//   "failed to open connection to URL <url> inside soapOpen" (not sent,
//     no answer, an answer outside 2xx or over the size cap; the reason
//     goes to the main log),
//   "the answer of URL <url> is not a well-formed XML document".
// The method is sent as given (GET when empty); the headers are a node-set
// or tree whose elements' texts are the header lines, or one text of lines
// each ending in CR LF; the body is the text of any value (nodes as XML).
// Nothing is sent after a refusal. A wrong argument count reports "invalid
// number of args <n>", sets XPath error 12 and pushes nothing.
void xslHttpDocument(xmlXPathParserContextPtr ctxt, int nargs);

// Input callbacks for names beginning with "soap://". Opening one sends the
// request prepared in the current transformation and spends it; without one
// (a stylesheet opening a soap URL itself) the open fails with
// "unsupported kind of call with <name> inside soapOpen".
int soapMatch(const char* name);
void* soapOpen(const char* name);
int soapRead(void* handle, char* buffer, int length);
int soapClose(void* handle);
}

// Registers the callbacks above with libxml2 as one set and prepares the
// HTTP client; once, at start-up, after libxml2's default callbacks.
int soapRegisterInputCallbacks();
