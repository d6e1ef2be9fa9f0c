// kp:get-voc: the vocabularies of a node as one document, either as the
// server group manager answers them for the cluster's master node, or each
// vocabulary of a node read through the operator's vocabulary memo and
// narrowed by a query. The memo's answers are kept for the process
// (vocabulary_document_cache.h) and lent to the transformations that ask
// again.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libxslt/xslt.h>

#include "agent_exchange_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_documents.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "protocol/msg_xml_document.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "qxl/voc_map.h"
#include "sdk/message_iterator.h"
#include "transformation_manager.h"
#include "vocabulary_document_cache.h"

namespace {

constexpr int kSystem = QXL::elementId("system");
constexpr int kVocabulary = QXL::elementId("vocabulary");
constexpr int kItem = QXL::elementId("item");
constexpr int kName = QXL::elementId("name");
constexpr int kCategory = QXL::elementId("category");
constexpr int kId = QXL::elementId("id");

// The texts of the children `id` of the iterator's element.
std::vector<std::string> childTexts(const QXL::QXLMessageIterator& at, int id) {
    std::vector<std::string> texts;
    if (at.firstChild(id) != 0) return texts;
    do {
        std::string text;
        if (at.getValue(text, 0) == 0) texts.push_back(text);
    } while (at.nextSibling(id) == 0);
    at.seekParent();
    return texts;
}

bool listed(const std::vector<std::string>& list, const std::string& text) {
    return list.empty() || std::find(list.begin(), list.end(), text) != list.end();
}

// What a query asks of each vocabulary: the items of its "category" and
// "id" children (every item when it names none).
struct VocQuery {
    std::vector<std::string> categories;
    std::vector<std::string> ids;
};

VocQuery readQuery(const DataPacket& query) {
    VocQuery q;
    if (!query) return q;
    q.categories = childTexts(query.at(), kCategory);
    q.ids = childTexts(query.at(), kId);
    return q;
}

// Fills the vocabulary element at `to` with the vocabulary's name and the
// items the query asks for (the version item always). 0 or -1.
int fillVocabulary(QXL::QXLMessageIterator& to, const QXL::QXLVocPrototype& vocabulary, const VocQuery& query) {
    const QXL::QXLMessage* message = vocabulary.getMessage();
    std::unique_ptr<const QXL::QXLMessageIterator> from(message ? message->newIterator() : nullptr);
    if (!from) return -1;
    // The message's root holds the vocabulary element, or is it.
    if (from->getName() != "vocabulary" && from->firstChild(kVocabulary) != 0) return -1;
    if (from->firstChild() != 0) return 0;
    do {
        if (from->getName() == "item") {
            std::string category, id;
            from->getValue(category, kCategory);
            from->getValue(id, kId);
            const bool version = id == "vocversion" && category == "vocabulary";
            if (!version && !(listed(query.categories, category) && listed(query.ids, id))) continue;
        } else if (from->getName() != "name") {
            continue;
        }
        if (to.copyToChild(from.get()) != 0) return -1;
    } while (from->nextSibling() == 0);
    return 0;
}

// The master node's vocabularies from the server group manager: a packet
// whose "data/system" holds a copy of each. Empty when none can be had;
// `failed` set when the agent call itself failed.
DataPacket masterVocabularies(TransformationManager& op, bool* failed) {
    *failed = false;
    QXL::QXLVocMap map(nullptr, QXL::QXLVocMap::IDSet());
    QXL::QXLServerGroupAgent client(QXL::QXLEID(), op.getAccess());
    if (client.remote("master", false).getVocabulary(&map, QXL::QXLVocMap::IDSet()) != 0) {
        *failed = true;
        return DataPacket();
    }
    std::unique_ptr<QXL::QXLVocMapIterator> each(map.read());
    if (!each || !each->getMessage()) return DataPacket();
    DataPacket answer = newDataPacket(op);
    if (!answer || answer.at().newChild(kSystem) != 0) return DataPacket();
    if (each->firstVocabulary() == 0) {
        do {
            if (answer.at().copyToChild(each.get()) != 0) return DataPacket();
        } while (each->nextVocabulary() == 0);
    }
    return answer;
}

// The vocabularies, each narrowed by the query; empty when there are none
// or the packet cannot be filled.
DataPacket queriedVocabularies(TransformationManager& op, const QXCPVocabularies& vocabularies,
                               const DataPacket& query) {
    if (vocabularies.empty()) return DataPacket();
    DataPacket answer = newDataPacket(op);
    if (!answer || answer.at().newChild(kSystem) != 0) return DataPacket();
    const VocQuery q = readQuery(query);
    for (const auto& entry : vocabularies) {
        if (answer.at().newChild(kVocabulary) != 0) return DataPacket();
        // What the query makes of a vocabulary is the vocabulary's own
        // business: one that cannot be read stays empty.
        if (entry.second) fillVocabulary(answer.at(), *entry.second, q);
        if (answer.at().seekParent() != 0) return DataPacket();
    }
    return answer;
}

// The query packet of the query's nodes, as popPacket makes it; `whole`
// tells whether every node went into it.
DataPacket queryPacket(TransformationManager& op, const std::vector<std::string>& nodes, bool* whole) {
    DataPacket query = newDataPacket(op);
    *whole = query && xslAppendNodeTexts(query.at(), nodes) == nodes.size();
    return query;
}

// The query's nodes as one text, each after its length, so that no two
// lists of nodes make the same text.
std::string queryText(const std::vector<std::string>& nodes) {
    std::string text;
    for (const std::string& node : nodes) text.append(std::to_string(node.size())).append(1, ':').append(node);
    return text;
}

// Whether the transformation may read a document shared with others. An
// xsl:key makes libxslt index the documents key() is asked about by writing
// into their nodes, and from version 1.1.38 on generate-id() numbers a node
// in the node itself: such a transformation, or any under such a libxslt,
// gets a document of its own.
bool readsSharedDocuments(xsltTransformContextPtr xslt) {
    return xslt && xslt->nbKeys == 0 && !xslt->hasTemplKeyPatterns && xsltLibxsltVersion < 10138;
}

// The answer as a document the calling transformation owns, pushed.
void pushOwnDocument(xmlXPathParserContextPtr ctxt, const DataPacket& answer) {
    xmlDocPtr doc = answer ? xmlDocFromQXAMsg(answer.message()) : nullptr;
    if (!doc) {
        xslLevelError << "xmlDocFromQXAMsg failed" << xslFlush;
        xmlXPathErr(ctxt, XPATH_INVALID_TYPE);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushDocument(ctxt, doc);
}

// The kept document for the node's vocabularies and the query, made and
// kept when there is none yet, lent to the calling transformation and
// pushed.
void pushSharedVocabularies(xmlXPathParserContextPtr ctxt, TransformationManager& op, const QXL::QXLEID& node,
                            const std::vector<std::string>& queryNodes) {
    const QXCPVocabularies vocabularies = op.getVocabulary(node);
    VocabularyDocumentCache& cache = VocabularyDocumentCache::instance();
    const std::string text = queryText(queryNodes);
    VocabularyDocumentCache::Document kept = cache.find(node, text, vocabularies);
    if (!kept) {
        bool whole = false;
        const DataPacket query = queryPacket(op, queryNodes, &whole);
        const DataPacket answer = queriedVocabularies(op, vocabularies, query);
        if (!answer) {
            xslLevelWarning << "::getVocabulary failed" << xslFlush;
            xslPushEmptyNodeSet(ctxt);
            return;
        }
        // A query with a node the packet refused has been reported as an
        // error: the next page asking it must be told so again.
        if (!whole) {
            pushOwnDocument(ctxt, answer);
            return;
        }
        kept = cache.keep(node, text, vocabularies, XmlDocOwner(takeXmlDocFromQXAMsg(answer.message())));
        if (!kept) {
            xslLevelError << "xmlDocFromQXAMsg failed" << xslFlush;
            xmlXPathErr(ctxt, XPATH_INVALID_TYPE);
            xslPushEmptyNodeSet(ctxt);
            return;
        }
    }
    // Held first: libxslt lists the document from then on and reads it
    // until its context is freed.
    QXCPXsltUserData* user = xslUserData();
    if (user) user->hold(kept);
    if (!user || !xslLendDocument(ctxt, kept.get())) {
        xslLevelError << "the vocabulary document cannot be lent" << xslFlush;
        xmlXPathErr(ctxt, XPATH_INVALID_TYPE);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushDocument(ctxt, kept.get());
}

}  // namespace

extern "C" void xslGetVoc(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0, 2) != 0) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;

    DataPacket answer;
    if (nargs == 0) {
        bool failed = false;
        answer = masterVocabularies(*op, &failed);
        if (failed) {
            xslLevelWarning << "QXLServerGroupMAgent::getVocabulary failed" << xslFlush;
            xslPushEmptyNodeSet(ctxt);
            return;
        }
        if (!answer) {
            xslPushEmptyNodeSet(ctxt);
            return;
        }
    } else {
        QXL::QXLEID node;
        if (nargs == 2) {
            std::set<QXL::QXLEID> eids;
            if (args.popEIDs(eids) != 0 || eids.empty()) {
                // The query is still on the stack: the call's value stands
                // alone there.
                XPathObjectImpostor query;
                args.popObject(query);
                xslLevelError << "eid is unknown" << xslFlush;
                xslPushEmptyNodeSet(ctxt);
                return;
            }
            node = *eids.begin();
        }
        std::vector<std::string> queryNodes;
        // A query that is no node-set has set the call's XPath error; its
        // answer (every item) is made for the call alone.
        const bool queryRead = args.popNodeTexts(queryNodes) == 0;
        if (queryRead && readsSharedDocuments(xslTransformContext.get())) {
            pushSharedVocabularies(ctxt, *op, node, queryNodes);
            return;
        }
        bool whole = false;  // reported already; nothing is kept here
        const DataPacket query = queryRead ? queryPacket(*op, queryNodes, &whole) : DataPacket();
        answer = queriedVocabularies(*op, op->getVocabulary(node), query);
        if (!answer) {
            xslLevelWarning << "::getVocabulary failed" << xslFlush;
            xslPushEmptyNodeSet(ctxt);
            return;
        }
    }
    pushOwnDocument(ctxt, answer);
}
