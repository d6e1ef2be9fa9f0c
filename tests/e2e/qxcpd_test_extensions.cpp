// Stand-ins, in the test build of the daemon (qxcpd_testops), for the three
// extension functions that every transformation's fixed parameters call
// (config, request and super-user). They belong to the extension library,
// which the daemon does not have yet; without them no stylesheet runs. Each
// answers what the library answers when it has nothing to give: an empty
// node-set, and "root" for the super-user.
#include <libxml/xpathInternals.h>

#include "extension_registration.h"

namespace {

extern "C" void empty_node_set(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 0) {
        xmlXPathSetArityError(ctxt);
        return;
    }
    valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
}

extern "C" void super_user(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 0) {
        xmlXPathSetArityError(ctxt);
        return;
    }
    valuePush(ctxt, xmlXPathNewCString("root"));
}

const _xsltExtEntry g_getreq("getreq", empty_node_set);
const _xsltExtEntry g_config("config", empty_node_set);
const _xsltExtEntry g_superUser("super-user", super_user);

}  // namespace
