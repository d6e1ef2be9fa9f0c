// kp:base64-decode and kp:base64-encode over the agent SDK's codec, which
// refuses malformed Base64 instead of guessing.
#include "base64_functions.h"

#include <string>

#include "extension_args.h"
#include "extension_results.h"
#include "qxl/base64.h"
#include "xml_text.h"

extern "C" void xslB64Decode(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    unsigned int strict = 0;
    if (nargs == 2) args.popNumber(strict);
    std::string text;
    args.popString(text);

    std::string bytes;
    if (QXL::Base64::decode(text, &bytes) != 0) {
        xslRaiseError(ctxt, "invalid Base64 text", XPATH_INVALID_ARITY);
        return;
    }
    std::string decoded;
    const XmlTextStatus status = xml_text_from_bytes(bytes, decoded);
    // Strict callers want the bytes whole or not at all: a text cut at bytes
    // that are not UTF-8 is refused like a dropped character.
    if (strict != 0 && status != XmlTextStatus::Complete)
        xslPushEmptyNodeSet(ctxt);
    else
        xslPushString(ctxt, decoded);
}

extern "C" void xslB64Encode(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string text;
    args.popString(text);
    xslPushString(ctxt, QXL::Base64::encode(text));
}
