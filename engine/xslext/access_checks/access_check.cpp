#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access_check_functions.h"
#include "agent_session.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "logger.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/security_clients.h"
#include "sdk/auto_destroy.h"
#include "transformation_manager.h"

namespace {

constexpr int kScope = QXL::elementId("scope");
const int kLogLevel = 6;

// The scope element among the argument's nodes, read into the kind its
// type names; -1 for an argument that is no node-set (nothing read), -2
// when no scope of a known kind is there.
int readScope(xslArgReader& args, QXL::QXLScopeSP& scope) {
    QXL::auto_destroy<QXL::QXLMessage> packet(new QXL::QXLBinary());
    if (packet->create("packet") != 0) return -1;
    std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
    if (!at || args.popNodes(*at) != 0) return -1;
    if (at->seekRoot() != 0 || at->seek(kScope) != 0) return -2;
    return QXL::QXLReaderDerived<QXL::QXLScope>(false)(*at, scope) == 0 ? 0 : -2;
}

// The agent's verdict: 0 with the answer's results, or the call's failure.
int askAgent(unsigned int operation, const QXL::QXLScopeSP& scope, std::map<QXL::QXLScopeSP, int>& results) {
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return -1;
    QXL::QXLSecurityMAgent client(QXL::QXLEID::EID_INVALID, op->getAccess());
    // No token: the agent judges the web session the request runs under,
    // named in the request's header as the operator's own calls name it.
    QXCPAgentSession* session = op->getSession();
    if (op->isAuthorized() && session && !session->getId().empty()) client.session(session->getId());
    return client.clusterAccessCheck(results, std::vector<unsigned int>(1, operation), nullptr,
                                     std::vector<QXL::QXLScopeSP>(1, scope), std::string());
}

}  // namespace

extern "C" void xslAccessCheck(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) {
        mainLog.log(kLogLevel, "kp:access-check: Invalid number of arguments");
        xslPushBoolean(ctxt, false);
        return;
    }
    QXL::QXLScopeSP scope;
    if (nargs == 2) {
        const int read = readScope(args, scope);
        if (read != 0) {
            mainLog.log(kLogLevel, read == -1 ? "kp:access-check: Failed to get scope parameter"
                                              : "kp:access-check: Failed to parse scope parameter");
            // The operation is taken too: a call must leave exactly its
            // value on the stack, or the whole expression fails.
            unsigned int unused = 0;
            args.popNumber(unused);
            xslPushBoolean(ctxt, false);
            return;
        }
    }
    unsigned int operation = 0;
    args.popNumber(operation);

    std::map<QXL::QXLScopeSP, int> results;
    if (askAgent(operation, scope, results) != 0) {
        mainLog.log(kLogLevel, "kp:access-check: Access check failed");
        xslPushBoolean(ctxt, false);
        return;
    }
    xslPushBoolean(ctxt, !results.empty() && results.begin()->second == 0);
}
