// Registration of the HTML escaping functions in the panel's namespace.
#include "extension_registration.h"
#include "html_escaping_functions.h"

namespace {

const _xsltExtEntry g_htmlEscape("html-escape", xslHtmlEscape);
const _xsltExtEntry g_htmlUnescape("html-unescape", xslHtmlUnescape);

}  // namespace
