// The request data functions with fixed answers: the three credential
// checks (true), kp:get-access-rights (an empty node-set), kp:super-user
// and kp:cred-set, which reads its argument and changes nothing.
#include <memory>
#include <string>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "file_paths.h"
#include "request_data_functions.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"

namespace {

// Checks for two arguments and pops them; false when the call was refused.
bool pop_two_strings(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return false;
    std::string first, second;
    args.popString(second);
    args.popString(first);
    return true;
}

}  // namespace

extern "C" void xslCheckCredential(xmlXPathParserContextPtr ctxt, int nargs) {
    if (pop_two_strings(ctxt, nargs)) xslPushBoolean(ctxt, true);
}

extern "C" void xslGetAccessRights(xmlXPathParserContextPtr ctxt, int nargs) {
    if (pop_two_strings(ctxt, nargs)) xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslSuperUser(xmlXPathParserContextPtr ctxt, int nargs) {
    // Outside a transformation the call answers the empty node-set.
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    std::string name;
    get_super_user(name);
    xslPushString(ctxt, name);
}

extern "C" void xslCredSet(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    QXL::auto_destroy<QXL::QXLMessage> packet(new QXAXML());
    if (packet->create("packet") != 0) return;
    std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
    if (!at || args.popNodes(*at) != 0) return;
    xslPushEmptyNodeSet(ctxt);
}
