// Registration of the session value functions, in their registration order.
#include "extension_registration.h"
#include "session_value_functions.h"

namespace {

// These are namespace-scope objects, so their constructors run during static initialisation,
// before a stylesheet can call the functions. Within one source file that happens in order of
// definition: moving a line changes the registration order.
const _xsltExtEntry g_sesput("sesput", xslSesPut);
const _xsltExtEntry g_sesget("sesget", xslSesGet);
const _xsltExtEntry g_sesputstr("sesputstr", xslSesPutStr);
const _xsltExtEntry g_sesgetstr("sesgetstr", xslSesGetStr);
const _xsltExtEntry g_sesputtree("sesputtree", xslSesPutTree);
const _xsltExtEntry g_sesgettree("sesgettree", xslSesGetTree);
const _xsltExtEntry g_newWdSession("new-wd-session", xslNewWdSession);
const _xsltExtEntry g_newJnSession("new-jn-session", xslNewJnSession);

}  // namespace
