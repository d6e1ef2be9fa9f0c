// kp:base64-decode and kp:base64-encode over the agent SDK's codec, which
// refuses malformed Base64 instead of guessing.
#include "base64_functions.h"

#include <cstddef>
#include <string_view>

#include "extension_args.h"
#include "extension_results.h"
#include "protocol/base64.h"
#include "xml_text.h"

extern "C" void xslB64Decode(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    unsigned int strict = 0;
    if (nargs == 2) args.popNumber(strict);
    xslArgText text;
    args.popText(text);

    // Decoded into the pushed string's own room and made text where it
    // lies: no string between the codec and the result.
    const std::string_view in = text.view();
    xslStringBuffer out(QXL::Base64::decodedCapacity(in.size()));
    if (!out.data()) return;
    const ssize_t decoded = QXL::Base64::decodeTo(in.data(), in.size(), out.data());
    if (decoded < 0) {
        xslRaiseError(ctxt, "invalid Base64 text", XPATH_INVALID_ARITY);
        return;
    }
    std::size_t length = static_cast<std::size_t>(decoded);
    const XmlTextStatus status = keep_xml_text(out.data(), length);
    // Strict callers want the bytes whole or not at all: a text cut at bytes
    // that are not UTF-8 is refused like a dropped character.
    if (strict != 0 && status != XmlTextStatus::Complete)
        xslPushEmptyNodeSet(ctxt);
    else
        out.push(ctxt, length);
}

extern "C" void xslB64Encode(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText text;
    args.popText(text);
    const std::string_view in = text.view();
    const std::size_t length = QXL::Base64::encodedLength(in.size());
    xslStringBuffer out(length);
    if (!out.data()) return;
    QXL::Base64::encodeTo(in.data(), in.size(), out.data());
    out.push(ctxt, length);
}
