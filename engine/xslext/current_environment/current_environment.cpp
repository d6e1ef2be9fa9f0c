// Registration of the current environment functions and of
// kp:noauth-redirect, in their registration order: the panel's namespace
// ("kp:") and the sub-namespaces of units, platforms and checks.
#include "current_environment_functions.h"
#include "extension_registration.h"

namespace {

// Constructing these constants is the registration, and within one source file it runs top to
// bottom, so moving a line changes the order. An entry without a namespace argument belongs to
// "kp:".
const _xsltExtEntry g_veEid("ve-eid", xslVeEid);
const _xsltExtEntry g_hnEid("hn-eid", xslHnEid);
const _xsltExtEntry g_currentDn("current-dn", QXCP_XSL_NAMESPACE_UNITS, xslCurrentDn);
const _xsltExtEntry g_masterEid("master-eid", xslMasterEid);
const _xsltExtEntry g_localHnEid("local-hn-eid", xslLocalHnEid);
const _xsltExtEntry g_contextObjectId("context-object-id", xslContextObjectId);
// The two is-platform tests read their argument; the local entries below answer for a fixed
// "linux.i386".
const _xsltExtEntry g_isPlatformLinux("is-platform-linux", QXCP_XSL_NAMESPACE_VT, xslIsPlatformLinux);
const _xsltExtEntry g_isPlatformWindows("is-platform-windows", QXCP_XSL_NAMESPACE_VT, xslIsPlatformWindows);
const _xsltExtEntry g_localPlatform("local-platform", QXCP_XSL_NAMESPACE_VT, xslLocalPlatform);
const _xsltExtEntry g_isLocalPlatformLinux("is-local-platform-linux", QXCP_XSL_NAMESPACE_VT, xslIsLocalPlatformLinux);
const _xsltExtEntry g_isLocalPlatformWindows("is-local-platform-windows", QXCP_XSL_NAMESPACE_VT,
                                             xslIsLocalPlatformWindows);
const _xsltExtEntry g_num("num", QXCP_XSL_NAMESPACE_CHECK, xslCheckNum);
const _xsltExtEntry g_nan("nan", QXCP_XSL_NAMESPACE_CHECK, xslCheckNan);
// Called as kp:is-fy-package, not with the "check:" prefix of the two entries above.
const _xsltExtEntry g_isFyPackage("is-fy-package", xslIsFyPackage);
const _xsltExtEntry g_envDst("env-dst", xslEnvDst);
const _xsltExtEntry g_hnDst("hn-dst", xslHnDst);
// Pages call the string, which need not match the handler's name.
const _xsltExtEntry g_veParent("ve-parent", xslEnvParent);
const _xsltExtEntry g_internalRealmId("internal-realm-id", xslInternalRealmId);
// An element takes two handlers: libxslt runs the first while compiling the stylesheet and passes
// its result to the second, as comp, whenever the element is executed.
const _xsltExtEntry g_noauthRedirect("noauth-redirect", xslNoAuthRedirectElemPreComp, xslNoAuthRedirectElem);

}  // namespace
