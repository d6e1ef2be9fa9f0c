// kp:base64-decode and kp:base64-encode over the agent SDK's codec, which
// refuses malformed Base64 instead of guessing.
#include "base64_functions.h"

#include <cstddef>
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
    xslArgText text;
    args.popText(text);

    std::string bytes;
    if (QXL::Base64::decode(text.view().data(), text.view().size(), &bytes) != 0) {
        xslRaiseError(ctxt, "invalid Base64 text", XPATH_INVALID_ARITY);
        return;
    }
    // The decoded bytes become the text where they lie.
    std::size_t length = bytes.size();
    const XmlTextStatus status = keep_xml_text(&bytes[0], length);
    // Strict callers want the bytes whole or not at all: a text cut at bytes
    // that are not UTF-8 is refused like a dropped character.
    if (strict != 0 && status != XmlTextStatus::Complete)
        xslPushEmptyNodeSet(ctxt);
    else
        xslPushString(ctxt, bytes.data(), length);
}

extern "C" void xslB64Encode(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText text;
    args.popText(text);
    const std::string encoded = QXL::Base64::encode(text.view().data(), text.view().size());
    xslPushString(ctxt, encoded.data(), encoded.size());
}
