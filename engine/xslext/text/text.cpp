// Registration of the text functions in the panel's namespace.
#include "extension_registration.h"
#include "text_functions.h"

namespace {

// The constructors of these namespace-scope objects run during static initialization, in the order
// written here.
const _xsltExtEntry g_escapeBytes("escape-bytes", xslEscapeBytes);
const _xsltExtEntry g_escape("escape", xslEscape);
const _xsltExtEntry g_lc("lc", xslLowerCase);
const _xsltExtEntry g_uc("uc", xslUpperCase);
const _xsltExtEntry g_title("title", xslTitle);
const _xsltExtEntry g_sqlEscape("sql-escape", xslSqlEscape);
const _xsltExtEntry g_sizeOf("size-of", xslSizeOf);
// No argument count is given here: xslSplit itself accepts two or three.
const _xsltExtEntry g_split("split", xslSplit);
// The mode is a plain number: 16877, octal 040755, gives "drwxr-xr-x".
const _xsltExtEntry g_permissionsStr("permissions-str", xslPermissionsStr);
const _xsltExtEntry g_unpackCreds("unpack-creds", xslUnpackCreds);
const _xsltExtEntry g_packCreds("pack-creds", xslPackCreds);

}  // namespace
