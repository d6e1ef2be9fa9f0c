// Registration of the access checks in the panel's namespace.
#include "access_check_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_getBuiltinRoles("get-builtin-roles", xslGetBuiltinRoles);
const _xsltExtEntry g_accessCheck("access-check", xslAccessCheck);

}  // namespace
