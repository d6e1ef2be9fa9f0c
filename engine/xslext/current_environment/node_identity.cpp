// kp:master-eid, kp:local-hn-eid and kp:internal-realm-id: the cluster's
// nodes and the built-in realm as the agent's configuration names them.
#include <string>

#include "application.h"
#include "current_environment_functions.h"
#include "extension_results.h"
#include "logger.h"
#include "sdk/agent_configuration.h"

namespace {

const int kTraceLevel = 6;

}  // namespace

extern "C" void xslMasterEid(xmlXPathParserContextPtr ctxt, int) {
    const QXL::QXLConfiguration conf = QXCPApplication::instance().getQXLConfiguration();
    QXL::QXLEID eid;
    // A node outside a cluster names no master: it is its own.
    if (conf.getMaster(eid) == 0 || conf.getEID(eid) == 0) {
        xslPushString(ctxt, eid.toString());
        return;
    }
    mainLog.log(kTraceLevel, "Failed to get master HN EID");
    xslPushString(ctxt, std::string());
}

extern "C" void xslLocalHnEid(xmlXPathParserContextPtr ctxt, int) {
    QXL::QXLEID eid;
    if (QXCPApplication::instance().getQXLConfiguration().getEID(eid) == 0) {
        xslPushString(ctxt, eid.toString());
        return;
    }
    mainLog.log(kTraceLevel, "Failed to get local HN EID");
    xslPushString(ctxt, std::string());
}

extern "C" void xslInternalRealmId(xmlXPathParserContextPtr ctxt, int) {
    QXL::QXLGUID realm;
    const bool known = QXCPApplication::instance().getQXLConfiguration().getBuiltinRealmID(realm) == 0;
    xslPushString(ctxt, known ? realm.toString() : std::string());
}
