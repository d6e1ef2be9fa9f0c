// kp:getreq, kp:config, kp:login and kp:document: the documents a stylesheet
// gets of the request, the panel's configuration, the session's user and
// the configured data directories.
#include <memory>
#include <string>

#include <boost/any.hpp>
#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_documents.h"
#include "extension_options.h"
#include "extension_results.h"
#include "request_data_functions.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/security_records.h"
#include "session.h"
#include "time_profile.h"
#include "transformation_manager.h"
#include "protocol/xml_message.h"

namespace {

const char kConfigSlot[] = "ConfigXMLDocument";
const char kLoginSlot[] = "login";

enum DocumentOption { NO_ERROR = 1, NO_CACHE = 2 };

const optionType kDocumentOptions[] = {
    optionType("noerror", NO_ERROR),
    optionType("nocache", NO_CACHE),
    optionType(),
};

// The document a slot holds; null when it is empty or holds none.
xmlDocPtr slot_document(const boost::any& slot) {
    const xmlDocPtr* doc = boost::any_cast<xmlDocPtr>(&slot);
    return doc ? *doc : nullptr;
}

// The session user's name record under a root "login", as a document that
// the transformation frees; null when it cannot be written.
xmlDocPtr login_document(const Session& session) {
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    if (message->create("login") != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> at(message->newIterator());
    if (!at || QXL::QXLAuthName::Writer()(*at, session.getLogin()) != 0) return nullptr;
    return xmlDocFromQXAMsg(message.get());
}

}  // namespace

extern "C" void xslGetReq(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    // The stylesheet reads the message's own tree, so a payload that the
    // message has not parsed yet is parsed now.
    QXAXML* request = dynamic_cast<QXAXML*>(op->getRequestMessage());
    if (request && request->parseDeferred() == 0 && request->m_doc)
        xslPushDocument(ctxt, request->m_doc);
    else
        xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslConfig(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    xslPushDocument(ctxt, slot_document(xslNamedData(kConfigSlot)));
}

extern "C" void xslLogin(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    boost::any& slot = xslNamedData(kLoginSlot);
    if (slot.empty()) {
        TransformationManager* op = xslTransformationManager.get();
        if (!op) return;
        const Session* session = op->getSession();
        xmlDocPtr doc = session ? login_document(*session) : nullptr;
        if (!doc) {
            xslPushEmptyNodeSet(ctxt);
            return;
        }
        slot = doc;
    }
    xslPushDocument(ctxt, slot_document(slot));
}

extern "C" void xslDocument(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 3) != 0) return;
    std::string options, directory, file;
    if (nargs >= 3) args.popString(options);
    if (nargs >= 2) args.popString(directory);
    args.popString(file);

    // An option list that cannot be read sets every option.
    const int flags = xslGetOptions(options, kDocumentOptions, 0);
    QXCPXsltUserData* user = xslUserData();
    QXCPXMLDocumentsContainer* documents = user ? user->m_documents : nullptr;
    int result = -1;
    if (documents && (flags & NO_CACHE)) {
        result = documents->get_document(directory, file, ctxt);
    } else if (documents) {
        QXCPTimeCheckPointGuard profile("doc:" + directory + "/" + file);
        result = documents->get_cached_document(directory, file, ctxt);
    }
    if (result == 0) return;
    xslPushEmptyNodeSet(ctxt);
    if (flags & NO_ERROR) return;
    args.log("Failed to read file %s", file.c_str());
    xmlXPathErr(ctxt, XPATH_INVALID_TYPE);
}
