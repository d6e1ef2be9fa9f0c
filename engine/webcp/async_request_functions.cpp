// kp:nextreq, kp:waitfor, kp:response and kp:asyncreq: what an input
// stylesheet asks the web request operator to do after it. Each sets one
// field of the request in progress and answers an empty node-set.
#include <string>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_registration.h"
#include "webcp_extension.h"

// Answers null silently when no transformation manager is set, and null with an extension error
// when the manager is of another class, so callers have to test the pointer.
WebCP* xsltImpostor<WebCP>::operator->() const {
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return nullptr;
    WebCP* web = dynamic_cast<WebCP*>(op);
    if (!web) xslLevelError << "cannot get WebCP in " << "operator->" << xslFlush;
    return web;
}

namespace {

// Common body of the three functions that take one string; the member pointer selects the setter.
// The argument is popped before the result is pushed, because an XPath function replaces its
// arguments on the value stack with its answer.
void set_request_field(xmlXPathParserContextPtr ctxt, int nargs, void (WebCP::*member)(const std::string&)) {
    xslArgReader args(ctxt, nargs);
    std::string value;
    if (args.checkArgs(1) != 0 || args.popString(value) != 0) return;
    // Without a WebCP the value is dropped, yet the empty node-set is still pushed and the
    // stylesheet can go on.
    if (WebCP* op = xsltImpostor<WebCP>().get()) (op->*member)(value);
    valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
}

extern "C" void kp_nextreq(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setNextRequest);
}

extern "C" void kp_waitfor(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setWaitFor);
}

extern "C" void kp_response(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setResponseXsl);
}

extern "C" void kp_asyncreq(xmlXPathParserContextPtr ctxt, int) {
    if (WebCP* op = xsltImpostor<WebCP>().get()) op->setAsyncRequest(true);
    valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
}

const _xsltExtEntry g_nextreq("nextreq", kp_nextreq);
const _xsltExtEntry g_waitfor("waitfor", kp_waitfor);
const _xsltExtEntry g_response("response", kp_response);
const _xsltExtEntry g_asyncreq("asyncreq", kp_asyncreq);

}  // namespace
