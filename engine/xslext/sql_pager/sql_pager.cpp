// Registration of the SQL pager query in the panel's namespace.
#include "extension_registration.h"
#include "sql_pager_functions.h"

namespace {

const _xsltExtEntry g_xchgSql("xchg-sql", xslXchgSql);

}  // namespace
