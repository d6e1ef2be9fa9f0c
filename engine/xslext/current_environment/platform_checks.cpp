// The platform functions of the "vt" namespace: which platform a name
// stands for, and the panel's own build platform.
#include <string>

#include "current_environment_functions.h"
#include "extension_args.h"
#include "extension_results.h"

namespace {

// The platform the panel is built for, as pages compare it.
const char kPlatformName[] = "linux";
const char kArchitecture[] = "i386";

void pushStartsWith(xmlXPathParserContextPtr ctxt, int nargs, const std::string& prefix) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string platform;
    args.popString(platform);
    xslPushBoolean(ctxt, platform.compare(0, prefix.size(), prefix) == 0);
}

}  // namespace

extern "C" void xslIsPlatformLinux(xmlXPathParserContextPtr ctxt, int nargs) {
    pushStartsWith(ctxt, nargs, "linux");
}

extern "C" void xslIsPlatformWindows(xmlXPathParserContextPtr ctxt, int nargs) {
    pushStartsWith(ctxt, nargs, "windows");
}

extern "C" void xslLocalPlatform(xmlXPathParserContextPtr ctxt, int) {
    xslPushString(ctxt, std::string(kPlatformName) + "." + kArchitecture);
}

extern "C" void xslIsLocalPlatformLinux(xmlXPathParserContextPtr ctxt, int) { xslPushBoolean(ctxt, true); }

extern "C" void xslIsLocalPlatformWindows(xmlXPathParserContextPtr ctxt, int) { xslPushBoolean(ctxt, false); }
