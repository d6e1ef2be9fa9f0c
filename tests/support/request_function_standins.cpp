// The extension functions that the fixed stylesheet parameters call
// (kp:config, kp:getreq, kp:super-user) belong to the extension library;
// until it exists, programs and tests that run page stylesheets link these,
// which answer an empty string.
#include <libxml/xpathInternals.h>

#include "extension_registration.h"

namespace {

extern "C" void empty_string(xmlXPathParserContextPtr ctxt, int) { valuePush(ctxt, xmlXPathNewCString("")); }

const _xsltExtEntry g_config("config", empty_string);
const _xsltExtEntry g_getreq("getreq", empty_string);
const _xsltExtEntry g_superUser("super-user", empty_string);

}  // namespace
