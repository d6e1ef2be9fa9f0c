// Registration of the remote-document function in the panel's namespace
// and of its input callbacks with the extension framework's start-up.
#include "extension_registration.h"
#include "remote_document_functions.h"

namespace {

const _xsltExtEntry g_httpDocument("http-document", xslHttpDocument);
const _xsltInputCallbacksEntry g_soapInput(soapMatch, soapRegisterInputCallbacks);

}  // namespace
