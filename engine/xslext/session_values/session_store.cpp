// kp:sesput, kp:sesget and their string and tree forms: values of the
// current web session, changed in memory; the web request operator saves
// the session when the request ends.
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "logger.h"
#include "session.h"
#include "session_value_functions.h"
#include "stored_nodes.h"
#include "transformation_manager.h"
#include "protocol/xml_owners.h"

namespace {

const int kTraceLevel = 6;
const char kTreeRoot[] = "_";
const char kFragmentRoot[] = " fake node libxslt";

// The running operator's session, quietly null outside a logged-on
// request: a page without session is no error.
Session* currentSession() {
    QXCPXsltUserData* user = xslUserData();
    return user && user->m_operator ? user->m_operator->getSession() : nullptr;
}

// The document's text for the trace, made only when the trace is written.
std::string traceText(xmlDocPtr doc) {
    if (!mainLog.takes(kTraceLevel)) return std::string();
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    XmlStringOwner owner(text);
    return xml_text(owner);
}

void trace(const char* format, const std::string& name, const std::string& value) {
    mainLog.log(kTraceLevel, format, name.c_str(), value.c_str());
}

// A document "_" holding copies of the nodes a node-set or tree stands for.
XmlDocOwner treeOf(xmlXPathObjectPtr value) {
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return doc;
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST kTreeRoot, nullptr);
    if (!root) return XmlDocOwner();
    xmlDocSetRootElement(doc.get(), root);
    for (xmlNodePtr node : storedNodes(value)) {
        XmlNodeOwner copy(xmlDocCopyNode(node, doc.get(), 1));
        if (!copy) continue;
        // Adjacent text is merged into the last child and the copy freed:
        // the tree owns whatever xmlAddChild kept.
        if (xmlAddChild(root, copy.get())) copy.release();
    }
    return doc;
}

// kp:sesput (any value) and kp:sesputtree (trees only).
void put(xmlXPathParserContextPtr ctxt, int nargs, bool treesOnly) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    XPathObjectImpostor value;
    std::string name;
    args.popObject(value);
    args.popString(name);
    Session* session = currentSession();
    if (session && value.get()) {
        const xmlXPathObjectType type = value->type;
        if (type == XPATH_NODESET || type == XPATH_XSLT_TREE) {
            XmlDocOwner tree = treeOf(value.get());
            if (tree) {
                session->value(name)->setTree(tree.get());
                trace("Session data submited '%s' => '%s'", name, traceText(tree.get()));
            }
        } else if (!treesOnly) {
            XmlStringOwner text(xmlXPathCastToString(value.get()));
            const std::string string = xml_text(text);
            session->value(name)->setString(string);
            trace("Session data submited '%s' => '%s'", name, string);
        }
    }
    xslPushEmptyNodeSet(ctxt);
}

// kp:sesget (tree or text) and kp:sesgettree (trees only).
void get(xmlXPathParserContextPtr ctxt, int nargs, bool treesOnly) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string name;
    args.popString(name);
    Session* session = currentSession();
    XmlDocOwner tree(session ? session->value(name)->getTree() : nullptr);
    if (!tree) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    trace("Session data requested '%s' => '%s'", name, traceText(tree.get()));
    xmlNodePtr root = xmlDocGetRootElement(tree.get());
    if (root && xmlStrEqual(root->name, BAD_CAST kTreeRoot)) {
        xmlNodeSetName(root, BAD_CAST kFragmentRoot);
        xslPushNewNodes(ctxt, std::move(tree), {root});
    } else if (treesOnly) {
        xslPushEmptyNodeSet(ctxt);
    } else {
        XmlStringOwner text(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(tree.get())));
        xslPushString(ctxt, xml_text(text));
    }
}

}  // namespace

extern "C" void xslSesPut(xmlXPathParserContextPtr ctxt, int nargs) { put(ctxt, nargs, false); }

extern "C" void xslSesPutTree(xmlXPathParserContextPtr ctxt, int nargs) { put(ctxt, nargs, true); }

extern "C" void xslSesGet(xmlXPathParserContextPtr ctxt, int nargs) { get(ctxt, nargs, false); }

extern "C" void xslSesGetTree(xmlXPathParserContextPtr ctxt, int nargs) { get(ctxt, nargs, true); }

extern "C" void xslSesPutStr(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    std::string value;
    std::string name;
    args.popString(value);
    args.popString(name);
    if (Session* session = currentSession()) {
        session->value(name)->setString(value);
        trace("Session data string submited '%s' => '%s'", name, value);
    }
    xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslSesGetStr(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string name;
    args.popString(name);
    std::string value;
    if (Session* session = currentSession()) {
        value = session->value(name)->getString();
        trace("Session data string requested '%s' => '%s'", name, value);
    }
    xslPushString(ctxt, value);
}
