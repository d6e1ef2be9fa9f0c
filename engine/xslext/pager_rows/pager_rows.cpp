// Registration of the pager rows in the browse namespace.
#include "extension_registration.h"
#include "pager_rows_functions.h"

namespace {

const _xsltExtEntry g_pagerGetRows("pager-get-rows", QXCP_XSL_NAMESPACE_BROWSE, xslPagerGetRows);

}  // namespace
