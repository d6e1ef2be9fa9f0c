// Registration of the distinguished name functions in the panel's
// namespace.
#include "distinguished_name_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_explodeDn("explode-dn", rfc2253_explode_dn);
const _xsltExtEntry g_escapeDnAttribute("escape-dn-attribute", xslEscapeDnAttribute);

}  // namespace
