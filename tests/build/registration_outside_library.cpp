// Compiled by the build's tests, not linked: an extension function declared
// in a source that is not built as part of a library declared
// SELF_REGISTERING (nor a program) must not compile, since the linker would
// drop it silently.
#include "extension_registration.h"

namespace {

void probe(xmlXPathParserContextPtr, int) {}

const _xsltExtEntry probeEntry("registration-probe", probe);

}  // namespace
