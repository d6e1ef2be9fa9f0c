// check:num, check:nan and kp:is-fy-package: tests a page makes on values
// before it uses them.
#include <string>

#include <libxml/xpathInternals.h>

#include "current_environment_functions.h"
#include "extension_args.h"
#include "extension_results.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII digits, with, when allowed, one "." that has a digit on each side.
bool isDecimalNumber(const std::string& text, bool allowDecimal) {
    // Refusing an empty text or a leading point here gives any later point a digit before it, so
    // the loop can start at 1.
    if (text.empty() || !isDigit(text[0])) return false;
    bool pointSeen = false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (isDigit(text[i])) continue;
        if (text[i] != '.' || !allowDecimal || pointSeen) return false;
        // The point needs a digit right after it: with decimals allowed "1.5" passes, while "1."
        // stops here and "1.2.3" fails at its second point.
        if (i + 1 >= text.size() || !isDigit(text[i + 1])) return false;
        pointSeen = true;
    }
    return true;
}

}  // namespace

extern "C" void xslCheckNum(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    bool allowDecimal = false;
    // XPath arguments come off the stack last first, so the optional flag must be popped before
    // the text.
    if (nargs == 2) args.popBoolean(allowDecimal);
    std::string text;
    args.popString(text);
    xslPushBoolean(ctxt, isDecimalNumber(text, allowDecimal));
}

extern "C" void xslCheckNan(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) {
        xslPushBoolean(ctxt, false);
        return;
    }
    XPathObjectImpostor value;
    if (args.popObject(value) != 0) return;
    // Uses XPath's own number conversion, so "abc" and an empty string give true, but "-1.5",
    // which check:num refuses, gives false.
    xslPushBoolean(ctxt, xmlXPathIsNaN(xmlXPathCastToNumber(value.get())) == 1);
}

extern "C" void xslIsFyPackage(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) {
        xslPushBoolean(ctxt, false);
        return;
    }
    std::string name;
    args.popString(name);
    // Only the first character decides: ".a" gives true, "a.b" and an empty name false.
    xslPushBoolean(ctxt, !name.empty() && name[0] == '.');
}
