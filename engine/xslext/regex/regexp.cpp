// Registration of the regular-expression functions in the panel's
// namespace.
#include "extension_registration.h"
#include "regex_functions.h"

namespace {

const _xsltExtEntry g_reTest("re-test", xslReTest);
const _xsltExtEntry g_reMatch("re-match", xslReMatch);
const _xsltExtEntry g_reReplace("re-replace", xslReReplace);

}  // namespace
