// kp:update-config: the page's edit of the panel's configuration, stored by
// the daemon and then the running operator's configuration.
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <libxml/tree.h>
#include <libxml/xpathInternals.h>

#include "config_tree_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "sdk/auto_destroy.h"
#include "system_agent.h"
#include "transformation_manager.h"
#include "tree_paths.h"
#include "protocol/xml_node_text.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

const char kConfigSlot[] = "ConfigXMLDocument";

// Why an update failed, as the log line quotes it.
const char kEvaluationFailed[] = "XPath evaluation failed";
const char kUnsupportedFormat[] = "unsupported XPath format";
const char kUnknownReason[] = "unknown reason";
const char kApplyFailed[] = "applying new configuration failed";
const char kNoConfiguration[] = "no configuration to update";

struct NodeSetFree {
    void operator()(xmlNodeSet* set) const { xmlXPathFreeNodeSet(set); }
};
using NodeSetOwner = std::unique_ptr<xmlNodeSet, NodeSetFree>;

xmlDocPtr slotDocument(const boost::any& slot) {
    const xmlDocPtr* doc = boost::any_cast<xmlDocPtr>(&slot);
    return doc ? *doc : nullptr;
}

// The nodes the path selects, with its missing trailing plain steps made
// under what its longest selecting prefix selects; null with the reason
// when the path cannot be followed.
std::vector<xmlNodePtr> locateOrCreate(const std::string& path, xmlXPathContextPtr ctxt, xmlDocPtr doc,
                                       const char*& failure) {
    std::vector<std::string> missing;
    std::string prefix = path;
    XPathObjectOwner found;
    while (!prefix.empty()) {
        XPathObjectOwner value = evaluatePath(ctxt, prefix);
        if (!value || value->type != XPATH_NODESET) {
            failure = kEvaluationFailed;
            return {};
        }
        if (value->nodesetval && value->nodesetval->nodeNr > 0) {
            found = std::move(value);
            break;
        }
        const size_t slash = prefix.rfind('/');
        const std::string step = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
        if (!step.empty() && xmlValidateName(BAD_CAST step.c_str(), 0) != 0) {
            failure = kUnsupportedFormat;
            return {};
        }
        missing.push_back(step);
        if (slash == std::string::npos) {
            found = std::move(value);
            break;
        }
        prefix.erase(slash);
    }
    // An empty path, or an absolute one whose first step selects nothing:
    // there is nothing to make the new steps under.
    if (!found) {
        failure = kUnknownReason;
        return {};
    }
    std::vector<xmlNodePtr> current = argumentNodes(found.get());
    for (xmlNodePtr node : current)
        if (!belongsTo(node, doc)) {
            // A variable may reach other documents: only the copy is edited.
            failure = kEvaluationFailed;
            return {};
        }
    while (!missing.empty()) {
        const std::string step = missing.back();
        missing.pop_back();
        if (step.empty()) continue;
        std::vector<xmlNodePtr> made;
        for (xmlNodePtr parent : current) {
            if (!takesChildren(parent)) continue;
            xmlNodePtr child = xmlNewDocNode(doc, nullptr, BAD_CAST step.c_str(), nullptr);
            if (child && xmlAddChild(parent, child)) made.push_back(child);
        }
        current.swap(made);
    }
    return current;
}

// Puts copies of the nodes where the target was; the target goes.
void replace(xmlDocPtr doc, xmlNodePtr target, const std::vector<xmlNodePtr>& nodes) {
    xmlNodePtr previous = target->prev;
    xmlNodePtr parent = target->parent;
    xmlUnlinkNode(target);
    xmlFreeNode(target);
    xmlNodePtr last = nullptr;
    for (xmlNodePtr node : nodes) {
        if (!qxaxml::isContentNode(node)) continue;
        XmlNodeOwner copy(xmlDocCopyNode(node, doc, 1));
        if (!copy) continue;
        xmlNodePtr placed = nullptr;
        if (last)
            placed = xmlAddNextSibling(last, copy.get());
        else if (previous)
            placed = xmlAddNextSibling(previous, copy.get());
        else if (parent->children)
            placed = xmlAddPrevSibling(parent->children, copy.get());
        else
            placed = xmlAddChild(parent, copy.get());
        if (!placed) continue;
        // Text may merge into the text beside it: `placed` is what stays.
        copy.release();
        last = placed;
    }
}

// The edit of the copy; the reason when it cannot be made.
const char* edit(xmlXPathParserContextPtr caller, xmlDocPtr copy, const std::string& path,
                 xmlXPathObjectPtr nodes) {
    XPathContextOwner context(pathContext(caller, copy));
    if (!context) return kUnknownReason;
    const char* failure = nullptr;
    std::vector<xmlNodePtr> targets = locateOrCreate(path, context.get(), copy, failure);
    if (failure) return failure;
    for (xmlNodePtr target : targets)
        if (target->type == XML_ATTRIBUTE_NODE || !target->parent) return kUnsupportedFormat;
    const std::vector<xmlNodePtr> replacements = argumentNodes(nodes);
    const std::vector<bool> inside = insideOthers(targets);
    for (size_t i = 0; i < targets.size(); ++i)
        if (!inside[i]) replace(copy, targets[i], replacements);
    return nullptr;
}

// The operator's configuration is about to be replaced: a page may still
// hold nodes of the document it read (a variable, the "config" parameter),
// so that document stays with the transformation until it ends.
void keepReadConfiguration(xmlXPathParserContextPtr ctxt, TransformationManager& op, xmlDocPtr read) {
    QXAXML* held = dynamic_cast<QXAXML*>(op.getConfiguration());
    if (!held || !held->m_doc || held->m_doc != read) return;
    // The operator's configuration is its own copy, so its tree is the
    // message's to give up.
    held->release();
    xslKeepDocument(ctxt, XmlDocOwner(read));
}

}  // namespace

extern "C" void xslUpdateConfig(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    XPathObjectImpostor nodes;
    std::string path;
    args.popObject(nodes);
    args.popString(path);

    boost::any& slot = xslNamedData(kConfigSlot);
    const xmlDocPtr read = slotDocument(slot);
    TransformationManager* op = xslTransformationManager.get();
    const char* failure = nullptr;
    XmlDocOwner copy(read && op ? xmlCopyDoc(read, 1) : nullptr);
    if (!copy) {
        failure = kNoConfiguration;
    } else {
        failure = edit(ctxt, copy.get(), path, nodes.get());
        if (!failure && QXCPSystemAgent(op->getAccess()).configuration(copy.get()) != 0) failure = kApplyFailed;
    }
    if (failure) {
        args.log("config update failed with error \"%s\"", failure);
        xslPushBoolean(ctxt, false);
        return;
    }
    keepReadConfiguration(ctxt, *op, read);
    QXL::auto_destroy<QXAXML> message(new QXAXML());
    message->m_doc = copy.release();
    op->setConfiguration(message.get());
    // The document the slot lent is gone with the old configuration; the
    // slot stays filled, so the rest of this transformation reads none.
    slot = static_cast<xmlDocPtr>(nullptr);
    xslPushBoolean(ctxt, true);
}
