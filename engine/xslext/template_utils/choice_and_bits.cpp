// kp:if and the bitwise functions.
#include <cmath>
#include <cstdint>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "template_utils.h"

namespace {

// The number as a signed 32-bit integer, truncated toward zero; outside
// that range the pattern with only the top bit set; NaN 0.
int32_t as_int32(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d < -2147483648.0 || d > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Pops every argument (last first) as a 32-bit pattern of its XPath
// number value; false when the stack holds fewer than the reader was told.
bool pop_patterns(xslArgReader& args, int count, uint32_t* out) {
    for (int i = count - 1; i >= 0; --i) {
        double value = 0;
        if (args.popDouble(value) != 0) return false;
        out[i] = static_cast<uint32_t>(as_int32(value));
    }
    return true;
}

template <class Combine>
void fold(xmlXPathParserContextPtr ctxt, int nargs, uint32_t start, Combine combine) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, INT32_MAX) != 0) return;
    uint32_t result = start;
    for (int i = 0; i < nargs; ++i) {
        uint32_t pattern = 0;
        if (!pop_patterns(args, 1, &pattern)) return;
        result = combine(result, pattern);
    }
    xslPushNumber(ctxt, static_cast<double>(result));
}

}  // namespace

extern "C" void xslIf(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3) != 0) return;
    XPathObjectImpostor otherwise, then;
    bool condition = false;
    if (args.popObject(otherwise) != 0 || args.popObject(then) != 0 || args.popBoolean(condition) != 0) return;
    XPathObjectImpostor& chosen = condition ? then : otherwise;
    // The stack takes the chosen object; the other is freed with its holder.
    xslPushObject(ctxt, chosen.release());
}

extern "C" void xslBitwiseOr(xmlXPathParserContextPtr ctxt, int nargs) {
    fold(ctxt, nargs, 0u, [](uint32_t a, uint32_t b) { return a | b; });
}

extern "C" void xslBitwiseAnd(xmlXPathParserContextPtr ctxt, int nargs) {
    fold(ctxt, nargs, 0xffffffffu, [](uint32_t a, uint32_t b) { return a & b; });
}

extern "C" void xslBitwiseNot(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    uint32_t pattern = 0;
    if (!pop_patterns(args, 1, &pattern)) return;
    xslPushNumber(ctxt, static_cast<double>(~pattern));
}

extern "C" void xslBitwiseXor(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    uint32_t patterns[2] = {0, 0};
    if (!pop_patterns(args, 2, patterns)) return;
    xslPushNumber(ctxt, static_cast<double>(patterns[0] ^ patterns[1]));
}
