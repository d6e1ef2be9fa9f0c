// kp:envinfo: environment documents from the agent's environment cache,
// kept for the rest of the transformation.
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <libxml/xpathInternals.h>

#include "env_cache.h"
#include "environment_functions.h"
#include "extension_args.h"
#include "extension_documents.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "logger.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/env_record.h"
#include "time_profile.h"

namespace {

// The documents of one transformation by EID; they belong to the
// transformation, which frees them when it ends. A null entry is an EID
// looked up but not built yet.
typedef std::map<QXL::QXLEID, xmlDocPtr> EnvDocuments;

const char kSlot[] = "envinfo";

EnvDocuments* documents() {
    boost::any& slot = xslNamedData(kSlot);
    return boost::any_cast<EnvDocuments>(&slot);
}

EnvDocuments& documentsForWriting() {
    boost::any& slot = xslNamedData(kSlot);
    if (!boost::any_cast<EnvDocuments>(&slot)) slot = EnvDocuments();
    return *boost::any_cast<EnvDocuments>(&slot);
}

// The cache's record of the EID, or a record of an environment the cache
// does not know: no configuration, status pair (1, 0).
boost::shared_ptr<const QXL::QXLEnv> recordOf(const QXL::QXLEnvCache::EnvValuesList& list, const QXL::QXLEID& eid) {
    boost::shared_ptr<const QXL::QXLEnv> env = list.getEnv(eid);
    if (env) return env;
    return boost::shared_ptr<const QXL::QXLEnv>(
        new QXL::QXLEnv(eid, QXL::QXLEnvConfig(nullptr, 0), QXL::QXLEnvStatus(1, 0)));
}

void logDocument(const QXL::QXLEID& eid, const QXL::QXLMessage& message) {
    if (!mainLog.takes(6)) return;
    char* text = message.toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION);
    mainLog.log(6, "Environment kp:envinfo('%s') => %s", eid.toString().c_str(), text ? text : "(failed)");
    std::free(text);
}

// The environment's document, registered with the transformation; null
// when it cannot be made.
xmlDocPtr buildDocument(const QXL::QXLEnv& env) {
    QXL::auto_destroy<QXL::QXLMessage> message(new QXL::QXLBinary());
    if (message->create("packet") != 0) return nullptr;
    {
        std::unique_ptr<QXL::QXLMessageIterator> at(message->newIterator());
        if (!at || QXL::QXLWriterID(QXL::QXLEnv::Writer(), std::string("env"))(*at, env) != 0) return nullptr;
    }
    logDocument(env.getEID(), *message);
    return xmlDocFromQXAMsg(message.get());
}

std::string checkPointName(const std::set<QXL::QXLEID>& eids) {
    std::string name = "ext:kp:envinfo:";
    bool first = true;
    for (const QXL::QXLEID& eid : eids) {
        if (!first) name += ",";
        name += eid.toString();
        first = false;
    }
    return name;
}

}  // namespace

extern "C" void xslEnvInfo(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    if (nargs == 2) {
        bool unused = false;
        args.popBoolean(unused);
    }
    std::set<QXL::QXLEID> eids;
    if (args.popEIDs(eids) != 0) return;
    QXCPTimeCheckPointGuard checkPoint(checkPointName(eids));

    XPathObjectImpostor result;
    result.reset(xmlXPathNewNodeSet(nullptr));
    if (!result.get()) return;
    EnvDocuments* cached = documents();
    bool missing = false;
    for (const QXL::QXLEID& eid : eids) missing = missing || !cached || !(*cached)[eid];
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list;
    if (missing) {
        list = QXCPEnvCache::getEnvList();
        if (!list) xslLevelError << "cannot open environments cache" << xslFlush;
    }
    // One pass in EID order, so that the answer is in EID order whichever
    // call built each document.
    for (const QXL::QXLEID& eid : eids) {
        xmlDocPtr doc = cached ? (*cached)[eid] : nullptr;
        if (!doc && list && !eid.isEmpty()) {
            doc = buildDocument(*recordOf(*list, eid));
            if (doc) documentsForWriting()[eid] = doc;
        }
        if (doc) xmlXPathNodeSetAddUnique(result->nodesetval, reinterpret_cast<xmlNodePtr>(doc));
    }
    xslPushObject(ctxt, result.release());
}
