// The one string argument of the text functions that take exactly one.
#pragma once

#include <libxml/xpath.h>

#include "extension_args.h"

// False when the call was refused (wrong count, no transformation).
inline bool pop_one_string(xmlXPathParserContextPtr ctxt, int nargs, xslArgText& text) {
    xslArgReader args(ctxt, nargs);
    return args.checkArgs(1) == 0 && args.popText(text) == 0;
}
