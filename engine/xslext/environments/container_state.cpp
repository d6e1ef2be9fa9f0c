// kp:envstate, kp:envtransition, kp:envsetstate and kp:envsettransition:
// the request's container state as the web request operator caches it.
#include <string>

#include "environment_functions.h"
#include "extension_args.h"
#include "extension_results.h"
#include "webcp_extension.h"

namespace {

// Four XPath functions read or replace the container status held by the web request operator. The
// getters go through push_status, which fetches state and transition in one call and lets the enum
// pick the one to push. The setters go through set_status, which is handed the operator's setter
// as a member pointer.
enum StatusPart { STATE, TRANSITION };

void push_status(xmlXPathParserContextPtr ctxt, int nargs, StatusPart part) {
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0, 1) != 0) return;
    // Only the argument's presence counts: kp:envstate(false()) refreshes.
    const bool refresh = nargs == 1;
    // The argument must leave the XPath stack although its value is ignored, or it would stay
    // there beneath the result.
    if (refresh) {
        XPathObjectImpostor ignored;
        args.popObject(ignored);
    }
    WebCP* op = xsltImpostor<WebCP>().get();
    if (!op) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::string state, transition;
    if (op->getVEStatus(state, transition, refresh) != 0) {
        xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
        return;
    }
    xslPushString(ctxt, part == STATE ? state : transition);
}

void set_status(xmlXPathParserContextPtr ctxt, int nargs, int (WebCP::*member)(const std::string&)) {
    xslArgReader args(ctxt, nargs);
    std::string value;
    if (args.checkArgs(1) != 0 || args.popString(value) != 0) return;
    // With no operator the value is dropped, and the setter's return code is not looked at, so the
    // caller gets an empty node-set either way.
    if (WebCP* op = xsltImpostor<WebCP>().get()) (op->*member)(value);
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslEnvState(xmlXPathParserContextPtr ctxt, int nargs) { push_status(ctxt, nargs, STATE); }

extern "C" void xslEnvTransition(xmlXPathParserContextPtr ctxt, int nargs) { push_status(ctxt, nargs, TRANSITION); }

extern "C" void xslEnvSetState(xmlXPathParserContextPtr ctxt, int nargs) {
    set_status(ctxt, nargs, &WebCP::setVEState);
}

extern "C" void xslEnvSetTransition(xmlXPathParserContextPtr ctxt, int nargs) {
    set_status(ctxt, nargs, &WebCP::setVETransition);
}
