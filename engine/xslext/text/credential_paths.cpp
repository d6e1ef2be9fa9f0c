// kp:unpack-creds and kp:pack-creds: slash-separated credential paths and
// the nested "cred" trees they stand for ("a/b" and "a/x" share the "cred"
// of "a").
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_results.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "text_functions.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

const char kFailedToCreate[] = "Failed to create message";

bool is_element(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// The components of a path; leading, trailing and doubled slashes give
// none.
std::vector<std::string> path_components(const std::string& path) {
    std::vector<std::string> components;
    size_t from = 0;
    while (from < path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        if (slash > from) components.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return components;
}

// The tree the paths build. Each element's children are found by their
// component through an index, so any number of paths, sorted or not, is
// one pass over their components; the first "cred" made for a component
// under its parent is the one every later path shares.
class CredentialTree {
public:
    explicit CredentialTree(xmlNodePtr root) : m_root(root) {}

    bool add(const std::vector<std::string>& components) {
        xmlNodePtr at = m_root;
        for (const std::string& component : components) {
            auto found = m_children.find(std::make_pair(at, component));
            if (found != m_children.end()) {
                at = found->second;
                continue;
            }
            xmlNodePtr cred = xmlNewChild(at, nullptr, BAD_CAST "cred", nullptr);
            xmlNodePtr id = cred ? xmlNewChild(cred, nullptr, BAD_CAST "id", nullptr) : nullptr;
            if (!id) return false;
            xmlNodeAddContentLen(id, BAD_CAST component.data(), static_cast<int>(component.size()));
            m_children.emplace(std::make_pair(at, component), cred);
            at = cred;
        }
        return true;
    }

private:
    xmlNodePtr m_root;
    std::map<std::pair<xmlNodePtr, std::string>, xmlNodePtr> m_children;
};

// The "id" text of a "cred" element; false when it has no "id" child.
bool cred_id(xmlNodePtr cred, std::string& id) {
    for (xmlNodePtr child = cred->children; child; child = child->next) {
        if (!is_element(child, "id")) continue;
        XmlStringOwner text(xmlNodeGetContent(child));
        id = xml_text(text);
        return true;
    }
    return false;
}

}  // namespace

extern "C" void xslUnpackCreds(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    XPathObjectImpostor paths;
    if (args.popObject(paths) != 0) return;
    if (paths->type != XPATH_NODESET && paths->type != XPATH_XSLT_TREE) {
        xslRaiseError(ctxt, "Invalid argument type", XPATH_INVALID_TYPE);
        return;
    }

    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, BAD_CAST "creds", nullptr) : nullptr;
    if (!root) {
        xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
        return;
    }
    xmlDocSetRootElement(doc.get(), root);

    // A tree stands for its top-level nodes.
    std::vector<xmlNodePtr> inputs;
    xmlNodeSetPtr set = paths->nodesetval;
    if (set && set->nodeNr > 0) {
        xmlNodePtr first = set->nodeTab[0];
        if (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE) {
            for (xmlNodePtr child = first->children; child; child = child->next) inputs.push_back(child);
        } else {
            inputs.assign(set->nodeTab, set->nodeTab + set->nodeNr);
        }
    }

    CredentialTree tree(root);
    for (xmlNodePtr node : inputs) {
        XmlStringOwner text(xmlXPathCastNodeToString(node));
        if (!tree.add(path_components(xml_text(text)))) {
            xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
            return;
        }
    }
    std::vector<xmlNodePtr> creds;
    for (xmlNodePtr cred = root->children; cred; cred = cred->next) creds.push_back(cred);
    xslPushNewNodes(ctxt, std::move(doc), creds);
}

extern "C" void xslPackCreds(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    QXL::auto_destroy<QXAXML> copied(new QXAXML());
    if (copied->create("creds") != 0) {
        xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
        return;
    }
    {
        std::unique_ptr<QXL::QXLMessageIterator> at(copied->newIterator());
        if (!at) {
            xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
            return;
        }
        if (args.popNodes(*at) != 0) return;
    }

    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, BAD_CAST "creds", nullptr) : nullptr;
    if (!root) {
        xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
        return;
    }
    xmlDocSetRootElement(doc.get(), root);

    // Depth first in document order, without recursion: a deep tree from a
    // page costs memory in proportion, never the stack.
    std::vector<std::pair<xmlNodePtr, std::string>> pending;  // (cred, its parent's path)
    auto push_children = [&pending](xmlNodePtr parent, const std::string& prefix) {
        const size_t mark = pending.size();
        for (xmlNodePtr child = parent->children; child; child = child->next)
            if (is_element(child, "cred")) pending.emplace_back(child, prefix);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    };
    push_children(xmlDocGetRootElement(copied->m_doc), std::string());

    std::vector<xmlNodePtr> ids;
    while (!pending.empty()) {
        xmlNodePtr cred = pending.back().first;
        std::string path = std::move(pending.back().second);
        pending.pop_back();
        std::string id;
        if (!cred_id(cred, id)) continue;  // and everything below it
        path += '/';
        path += id;
        xmlNodePtr out = xmlNewChild(root, nullptr, BAD_CAST "id", nullptr);
        if (!out) {
            xslRaiseError(ctxt, kFailedToCreate, XPATH_INVALID_ARITY);
            return;
        }
        xmlNodeAddContentLen(out, BAD_CAST path.data(), static_cast<int>(path.size()));
        ids.push_back(out);
        push_children(cred, path);
    }
    xslPushNewNodes(ctxt, std::move(doc), ids);
}
