// kp:new-wd-session and kp:new-jn-session: a session for another panel,
// opened on the user's behalf by the web request operator, stored in the
// agent and handed to the page by its id. It is never the current session.
#include <memory>
#include <set>
#include <string>

#include <libxml/tree.h>

#include "QXACall.h"
#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "session.h"
#include "session_value_functions.h"
#include "stored_nodes.h"
#include "webcp_extension.h"
#include "protocol/xml_owners.h"

namespace {

void save(WebCP* op, Session* session) {
    // A failed save is not the page's concern: the id is answered all the
    // same, as the session exists in the agent.
    QXACall(QXCPCallOperatorSP(op)).saveSession(session);
}

// Each named node's text as the session's value of that name.
void storeValues(Session& session, xmlXPathObjectPtr values) {
    for (xmlNodePtr node : storedNodes(values)) {
        if (!node->name || !*node->name) continue;
        XmlStringOwner text(xmlNodeGetContent(node));
        session.value(xml_text(node->name))->setString(xml_text(text));
    }
}

}  // namespace

extern "C" void xslNewWdSession(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    XPathObjectImpostor values;
    if (nargs == 3) args.popObject(values);
    std::string password;
    std::string login;
    args.popString(password);
    args.popString(login);
    WebCP* op = xsltImpostor<WebCP>().get();
    std::unique_ptr<Session> session(op ? op->create_wd_session(login, password) : nullptr);
    if (!session) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    if (values.get() && (values->type == XPATH_NODESET || values->type == XPATH_XSLT_TREE)) {
        storeValues(*session, values.get());
        save(op, session.get());
    }
    xslPushString(ctxt, session->getId());
}

extern "C" void xslNewJnSession(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    std::string login;
    args.popString(login);
    std::set<QXL::QXLEID> eids;
    if (args.popEIDs(eids) != 0 || eids.empty()) {
        xslLevelError << "EID is unknown" << xslFlush;
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    WebCP* op = xsltImpostor<WebCP>().get();
    std::unique_ptr<Session> session(op ? op->create_jn_session(*eids.begin(), login) : nullptr);
    if (!session) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushString(ctxt, session->getId());
    save(op, session.get());
}
