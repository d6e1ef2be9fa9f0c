// kp:nextreq, kp:waitfor, kp:response and kp:asyncreq: what an input
// stylesheet asks the web request operator to do after it.
#include "async_request_functions.h"

#include <string>

#include "extension_args.h"
#include "extension_results.h"
#include "webcp_extension.h"

namespace {

// Shared body of the three one-argument functions; the member pointer selects the setter that
// receives the string.
void set_request_field(xmlXPathParserContextPtr ctxt, int nargs, void (WebCP::*member)(const std::string&)) {
    xslArgReader args(ctxt, nargs);
    std::string value;
    if (args.checkArgs(1) != 0 || args.popString(value) != 0) return;
    // The argument is popped before the operator is looked up, so the stack ends up the same with
    // or without one: argument gone, empty node-set pushed.
    if (WebCP* op = xsltImpostor<WebCP>().get()) (op->*member)(value);
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void kp_nextreq(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setNextRequest);
}

extern "C" void kp_waitfor(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setWaitFor);
}

extern "C" void kp_response(xmlXPathParserContextPtr ctxt, int nargs) {
    set_request_field(ctxt, nargs, &WebCP::setResponseXsl);
}

// Cannot go through set_request_field, whose checkArgs(1) would refuse a call without arguments.
extern "C" void kp_asyncreq(xmlXPathParserContextPtr ctxt, int) {
    if (WebCP* op = xsltImpostor<WebCP>().get()) op->setAsyncRequest(true);
    xslPushEmptyNodeSet(ctxt);
}
