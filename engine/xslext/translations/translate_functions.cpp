// kp:setlocale, kp:text and kp:text-subst: the page's locale and the
// translation of a message given as an XPath value.
#include <string>

#include <boost/optional.hpp>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "message_catalogue.h"
#include "normalize_text.h"
#include "object_text.h"
#include "session_text.h"
#include "text_format.h"
#include "translation_functions.h"

namespace {

// kp:text and kp:text-subst differ only in where named placeholders are read.
void translate(xmlXPathParserContextPtr ctxt, int nargs, bool fromSession) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    std::string domain = kDefaultTextDomain;
    if (nargs == 2 && args.popString(domain) != 0) return;
    XPathObjectImpostor message;
    if (args.popObject(message) != 0) return;
    const boost::optional<std::string> key =
        normalizeText(xpathObjectToText(ctxt->context->doc, message.get(), false));
    if (!key) {
        xslPushString(ctxt, std::string());
        return;
    }
    const std::string translation = translatedText(pageLocale(), domain, *key);
    // The result is a string the page writes out with its own escaping.
    xslPushString(ctxt, TextFormat(translation, fromSession).format(sessionValueText));
}

}  // namespace

extern "C" void xslSetLocale(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string name;
    if (args.popString(name) != 0) return;
    xslNamedData("locale") = name;
    xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslTextSubst(xmlXPathParserContextPtr ctxt, int nargs) { translate(ctxt, nargs, true); }

extern "C" void xslText(xmlXPathParserContextPtr ctxt, int nargs) { translate(ctxt, nargs, false); }
