// The watcher's input side: a record becomes a message, the message goes
// through the subscription's transformer stylesheet, and every "result"
// line of the output becomes items.
#include <cstdlib>
#include <memory>

#include <boost/make_shared.hpp>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "application.h"
#include "env_cache.h"
#include "file_paths.h"
#include "logger.h"
#include "protocol/msg_xml_document.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "transform_context.h"
#include "watcher_operator.h"
#include "protocol/xml_message.h"

namespace {

const int kTrace = 7;
constexpr int kEvent = QXL::elementId("event");

std::string xslDirectory() {
    QXCPApplication::ConfigurationSP configuration = QXCPApplication::instance().getConfiguration();
    return configuration ? configuration->getPath("xsl") : std::string();
}

// The EID the event's data names when the data is of the class its
// category names: 0 with *eid set, -1 for a category of no environment, -2
// for data of another class than the category's.
template <class Data>
int dataEid(const QXL::QXLEvent& event, QXL::QXLEID* eid) {
    // The category and the data pointer travel separately in the event, so the cast checks that
    // they agree; a null data pointer fails it as well and also gives -2.
    boost::shared_ptr<Data> data = boost::dynamic_pointer_cast<Data>(event.data);
    if (!data) return -2;
    *eid = data->eid;
    return 0;
}

// Picks the class to test for from the category, so dataEid checks only the one class that belongs
// to it. The eid is written only when the result is 0; after -1 or -2 it still holds what the
// caller put there.
int eventEid(const QXL::QXLEvent& event, QXL::QXLEID* eid) {
    if (event.category == QXL::QXLEnvStatusEvent::category) return dataEid<QXL::QXLEnvStatusEvent>(event, eid);
    if (event.category == QXL::QXLEnvConfigEvent::category) return dataEid<QXL::QXLEnvConfigEvent>(event, eid);
    if (event.category == QXL::QXLResourceAlertData::category) return dataEid<QXL::QXLResourceAlertData>(event, eid);
    if (event.category == QXL::QXLServerGroupAlertData::category)
        return dataEid<QXL::QXLServerGroupAlertData>(event, eid);
    return -1;
}

}  // namespace

// The two overloads differ only in the record type they hand to recordLines, which takes the
// subscription name and the Writer from that type.
void QXCPWatcher::eventRawData(const QXL::QXLEvent& event, std::vector<std::string>& lines) {
    recordLines(event, lines);
}

void QXCPWatcher::eventRawData(const QXL::QXLRequestProgressData& data, std::vector<std::string>& lines) {
    recordLines(data, lines);
}

// Wraps the record in a packet, runs it through the stylesheet registered for the record's
// subscription and appends one string per "result" element. Strings are added only in the last
// loop, so each early return leaves the vector as it was and the caller sees an event without
// lines.
template <class Record>
void QXCPWatcher::recordLines(const Record& record, std::vector<std::string>& lines) {
    const char* subscription = Record::subscriptionName;
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("packet") != 0) return;
    {
        // The block ends the iterator's life before the message is printed and transformed below.
        std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
        if (!it || it->putObject(record, typename Record::Writer(), kEvent) != 0) return;
    }
    // Turning the packet into text means serialising all of it, so this is done only when the log
    // takes the level. The text belongs to this function and goes back through std::free.
    if (mainLog.takes(kTrace)) {
        char* text = message->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION);
        mainLog.log(kTrace, "QXCPWatcher::eventRawData: event data:\n%s\n", text ? text : "");
        std::free(text);
    }

    QXCPXSLDocumentSP transformer = findTransformer(subscription);
    if (!transformer) {
        mainLog.error("QXCPWatcher::eventRawData: failed to find transformation for event subscription '%s'",
                      subscription);
        return;
    }
    QXL::auto_destroy<QXAXML> result(transformEventMessage(transformer, *message));
    if (!result.get()) {
        mainLog.error("QXCPWatcher::eventRawData: failed to tranform '%s' event", subscription);
        return;
    }
    std::unique_ptr<QXL::QXLMessageIterator> it(result->newIterator());
    if (!it) return;
    if (it->seek(std::string("/result")) != 0) {
        xmlChar* text = nullptr;
        int length = 0;
        // The stylesheet is passed along with the document because libxslt serialises by the
        // stylesheet's own output settings.
        if (xsltSaveResultToString(&text, &length, result->m_doc, transformer->get()) == 0) {
            mainLog.log(kTrace, "QXCPWatcher::eventRawData: invalid result from event transformation\n%s",
                        text ? reinterpret_cast<const char*>(text) : "");
        }
        // This buffer comes from libxml2's allocator, hence xmlFree here and not std::free as for
        // the packet text.
        xmlFree(text);
        return;
    }
    // The seek already stands on the first "result", so the loop reads before it moves on: two
    // elements holding "a" and "b" append "a", then "b". The string is new in each round and
    // carries nothing over.
    do {
        std::string line;
        it->getValue(line, 0);
        lines.push_back(line);
    } while (it->nextSibling(std::string("result")) == 0);
}

// Returns a new QXAXML that the caller must release, or null after logging the reason. The source
// wrapper is a local that stays in scope for the whole run, since the processor reads the document
// obtained from it.
QXAXML* QXCPWatcher::transformEventMessage(const QXCPXSLDocumentSP& transformer, const QXL::QXLMessage& message) {
    xsltStylesheetPtr style = transformer ? transformer->get() : nullptr;
    QXAMsgXmlDocument source(&message);
    xmlDocPtr doc = source.get();
    if (!doc || !style) {
        mainLog.error("QXCPWatcher::transformEventMessage: failed to parse event XML data");
        return nullptr;
    }
    // A transformer runs under the rules of the pages: no writes, and the
    // documents it names stay inside the stylesheet directory.
    QXCPStylesheetRootScope root(xslDirectory());
    xsltTransformContextPtr ctxt = xslNewTransformContext(style, doc, nullptr);
    if (!ctxt) {
        mainLog.error("QXCPWatcher::transformEventMessage: XSLT processor error state %d", XSLT_STATE_ERROR);
        return nullptr;
    }
    xmlDocPtr output = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, ctxt);
    // The state must be read before the context is freed. A non-null output does not prove
    // success: libxslt can return a document after a template error or a terminating message, so
    // such output is freed and reported as a failure.
    const int state = ctxt->state;
    xsltFreeTransformContext(ctxt);
    if (!output || state == XSLT_STATE_ERROR || state == XSLT_STATE_STOPPED) {
        mainLog.error("QXCPWatcher::transformEventMessage: XSLT processor error state %d", state);
        if (output) xmlFreeDoc(output);
        return nullptr;
    }
    QXAXML* result = new QXAXML();
    // From here on the output is reached through the result and is not freed in this function;
    // recordLines still needs m_doc to log a document without results.
    result->m_doc = output;
    return result;
}

// An unknown subscription gives a null pointer, and so does a cache that cannot be made;
// recordLines reports both as a missing transformation.
QXCPXSLDocumentSP QXCPWatcher::findTransformer(const std::string& subscription) {
    auto it = m_transformers.find(subscription);
    if (it == m_transformers.end()) return QXCPXSLDocumentSP();
    return loadTransformer(it->second);
}

QXCPXSLDocumentSP QXCPWatcher::loadTransformer(const std::string& file) {
    // The cache is made on first use, with the stylesheet directory configured at that moment. If
    // that fails the member stays null and the next call tries again.
    if (!m_cache) m_cache = QXCPApplication::createXSLDocumentCache(xslDirectory());
    if (!m_cache) return QXCPXSLDocumentSP();
    return m_cache->get(file);
}

// Makes one item per line, of a kind that depends on the event. Given two lines, an event with a
// valid EID yields two environment items, an event of another category or with mismatched data
// yields two plain items, and an event whose EID is EID_INVALID yields none.
void QXCPWatcher::makeEventItems(const QXL::QXLEvent& event, std::vector<QXCPWatcherEventSP>& items) {
    std::vector<std::string> lines;
    eventRawData(event, lines);
    if (lines.empty()) return;
    QXL::QXLEID eid;
    const int found = eventEid(event, &eid);
    if (found == -2)
        mainLog.log(kTrace, "QXCPWatcher::makeEventItems: data of event category %d is not of its class, "
                            "taken as concerning no environment", event.category);
    for (const std::string& line : lines) {
        if (found != 0) {
            items.push_back(QXCPWatcherEventSP(new QXCPWatcherEvent(line)));
        } else if (eid != QXL::QXLEID::EID_INVALID) {
            items.push_back(makeEnvItem(eid, line));
        }
    }
}

// An environment missing from the cache still gets an item: a blank record with only its EID set
// stands in for it.
QXCPWatcherEventSP QXCPWatcher::makeEnvItem(const QXL::QXLEID& eid, const std::string& line) {
    boost::shared_ptr<QXL::QXLEnv> env = findEnv(eid);
    if (env) return QXCPWatcherEventSP(new QXCPWatcherEvent(*env, line));
    QXL::QXLEnv unknown;
    unknown.setEID(eid);
    return QXCPWatcherEventSP(new QXCPWatcherEvent(unknown, line));
}

// Hands out a copy, because the list gives the environment as const; changes to the copy do not
// reach the cached object. Null means there is no list or no such EID.
boost::shared_ptr<QXL::QXLEnv> QXCPWatcher::findEnv(const QXL::QXLEID& eid) {
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return boost::shared_ptr<QXL::QXLEnv>();
    boost::shared_ptr<const QXL::QXLEnv> found = list->getEnv(eid);
    if (!found) return boost::shared_ptr<QXL::QXLEnv>();
    return boost::make_shared<QXL::QXLEnv>(*found);
}
