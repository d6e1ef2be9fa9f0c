// kp:veconfig and kp:veconfig-totext: kept registered so that old pages
// still compile; they do nothing but say so in the log.
#include "environment_functions.h"
#include "extension_args.h"
#include "extension_results.h"

namespace {

void retired(xmlXPathParserContextPtr ctxt, int nargs, int count) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(count) != 0) return;
    for (int i = 0; i < count; ++i) {
        XPathObjectImpostor ignored;
        args.popObject(ignored);
    }
    args.log("no more supported");
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslVEConfig(xmlXPathParserContextPtr ctxt, int nargs) { retired(ctxt, nargs, 2); }

extern "C" void xslVEConfigToText(xmlXPathParserContextPtr ctxt, int nargs) { retired(ctxt, nargs, 1); }
