// Registration of the asynchronous request functions in the panel's
// namespace.
#include "async_request_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_nextreq("nextreq", kp_nextreq);
const _xsltExtEntry g_waitfor("waitfor", kp_waitfor);
const _xsltExtEntry g_response("response", kp_response);
const _xsltExtEntry g_asyncreq("asyncreq", kp_asyncreq);

}  // namespace
