// kp:report-progress and kp:report-progress-ex: one progress_reporter per
// call; the call always answers an empty node-set.
#include "agent_exchange_functions.h"
#include "extension_context.h"
#include "extension_results.h"
#include "progress_reporter.h"
#include "transformation_manager.h"

namespace {

typedef int (progress_reporter::*Reading)(xmlXPathParserContextPtr, int);

// Shared body of both calls: the member pointer selects how the arguments are read, and the
// reporter lives for this one call.
void report(Reading read, xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    progress_reporter reporter(*op);
    // Sending needs a complete record, so a reading that returns nonzero skips it; the empty
    // node-set is pushed in both cases.
    if ((reporter.*read)(ctxt, nargs) == 0) reporter.send();
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslReportProgress(xmlXPathParserContextPtr ctxt, int nargs) {
    report(&progress_reporter::fromText, ctxt, nargs);
}

extern "C" void xslReportProgressEx(xmlXPathParserContextPtr ctxt, int nargs) {
    report(&progress_reporter::fromTree, ctxt, nargs);
}
