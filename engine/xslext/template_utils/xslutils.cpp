// Registration of the template utility functions and of kp:die in the
// panel's namespace.
#include "extension_registration.h"
#include "template_utils.h"

namespace {

const _xsltExtEntry g_nodeSet("node-set", xslNodeSet);
const _xsltExtEntry g_backtrace("backtrace", xslBacktrace);
const _xsltExtEntry g_if("if", xslIf);
const _xsltExtEntry g_bitwiseOr("bitwise-or", xslBitwiseOr);
const _xsltExtEntry g_bitwiseAnd("bitwise-and", xslBitwiseAnd);
const _xsltExtEntry g_bitwiseNot("bitwise-not", xslBitwiseNot);
const _xsltExtEntry g_bitwiseXor("bitwise-xor", xslBitwiseXor);
const _xsltExtEntry g_die("die", xslPreElemDie, xslElemDie);

}  // namespace
