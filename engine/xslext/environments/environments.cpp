// Registration of the environment functions in the panel's namespace.
#include "environment_functions.h"
#include "extension_registration.h"

namespace {

// These constants register the functions by being constructed, pairing a name with its handler
// during static initialisation, so nothing calls into this code and its object must be linked in.
const _xsltExtEntry g_envsetstate("envsetstate", xslEnvSetState);
const _xsltExtEntry g_envsettransition("envsettransition", xslEnvSetTransition);
const _xsltExtEntry g_veconfig("veconfig", xslVEConfig);
const _xsltExtEntry g_veconfig_totext("veconfig-totext", xslVEConfigToText);
const _xsltExtEntry g_envinfo("envinfo", xslEnvInfo);
const _xsltExtEntry g_envstate("envstate", xslEnvState);
const _xsltExtEntry g_envtransition("envtransition", xslEnvTransition);

}  // namespace
