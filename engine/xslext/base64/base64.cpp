// Registration of the Base64 functions in the panel's namespace.
#include "base64_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_decode("base64-decode", xslB64Decode);
const _xsltExtEntry g_encode("base64-encode", xslB64Encode);

}  // namespace
