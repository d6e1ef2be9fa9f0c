// The demo's event transformers (demo/xsl/events/): each pushed agent
// record, written into a message the way the watcher writes it and turned
// into XML by the engine, becomes the panel's event lines
// "time,kind,scope,action,eid,progress,status,text". Each case keeps its
// record's XML beside the lines it must give (tests/fixtures/events/), so
// that a change of the records' written form shows here as well as a change
// of a transformer.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_paths.h"
#include "protocol/msg_xml_document.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/event_data.h"
#include "sdk/info_records.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "support/test_support.h"

namespace {

const std::string kFixtures = QXCP_SOURCE_DIR "/tests/fixtures/events/";
const std::string kTransformers = QXCP_SOURCE_DIR "/demo/xsl/events/";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kCt103[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";

QXL::QXLEID eid(const char* text) {
    QXL::QXLEID e;
    EXPECT_EQ(0, e.fromString(text)) << text;
    return e;
}

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The record under element "event" of a new message, as XML.
template <class Record, class Writer>
Doc recordDocument(const Record& record) {
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("packet") != 0) return Doc();
    std::unique_ptr<QXL::QXLMessageIterator> at(message->newIterator());
    if (!at || at->putObject(record, Writer(), QXL::elementId("event")) != 0) return Doc();
    at.reset();
    return Doc(takeXmlDocFromQXAMsg(message.get()));
}

// A document in a form that compares: no blank nodes, indented.
std::string canonical(xmlDocPtr doc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &text, &size, 1);
    Doc reparsed(xmlReadMemory(reinterpret_cast<const char*>(text), size, "record.xml", nullptr, XML_PARSE_NOBLANKS));
    xmlFree(text);
    if (!reparsed) return "<unparsable>";
    xmlDocDumpFormatMemory(reparsed.get(), &text, &size, 1);
    std::string out(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    return out;
}

// The texts of the "result" children of the transformer's output root.
std::vector<std::string> lines(const std::string& transformer, xmlDocPtr input) {
    std::vector<std::string> out;
    // Once a test of this program has registered the engine's extensions,
    // files load only from inside the stylesheet root: the transformers'
    // folder is that root while they compile, as the panel's own is.
    QXCPStylesheetRootScope transformersRoot(kTransformers);
    xsltStylesheetPtr style = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>((kTransformers + transformer).c_str()));
    if (!style) {
        ADD_FAILURE() << "the transformer " << transformer << " does not compile";
        return out;
    }
    Doc result(xsltApplyStylesheet(style, input, nullptr));
    xsltFreeStylesheet(style);
    xmlNodePtr root = result ? xmlDocGetRootElement(result.get()) : nullptr;
    if (!root) {
        ADD_FAILURE() << transformer << " gave no document";
        return out;
    }
    for (xmlNodePtr n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "result") != 0) continue;
        xmlChar* text = xmlNodeGetContent(n);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
    }
    return out;
}

std::vector<std::string> expectedLines(const std::string& file) {
    std::vector<std::string> out;
    const std::string text = qxcp_test::read_file(kFixtures + file);
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        out.push_back(text.substr(from, end - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

QXL::QXLEvent event(int category, const char* name, const std::string& message,
                    const boost::shared_ptr<QXL::QXLEnvEventData>& data) {
    QXL::QXLEvent e;
    e.eid = data ? data->eid : QXL::QXLEID();
    e.time = 1765800000;
    e.category = category;
    e.level = 1;
    e.source = "qxaenvm";
    e.name = name;
    e.info = QXL::QXLInfo(message);
    e.data = data;
    return e;
}

Doc statusEvent(int state, const char* message) {
    boost::shared_ptr<QXL::QXLEnvStatusEvent> d(new QXL::QXLEnvStatusEvent);
    d->eid = eid(kCt102);
    d->status.state = state;
    return recordDocument<QXL::QXLEvent, QXL::QXLEvent::Writer>(
        event(QXL::QXLEnvStatusEvent::category, "status", message, d));
}

Doc progressRecord(int progress, int status, const std::vector<const char*>& eids, const std::string& message) {
    QXL::QXLRequestProgressData p("req-17");
    p.operation = "xslt.check";
    p.origin = "webcp";
    p.progress = progress;
    p.status = status;
    p.info = QXL::QXLInfo(message);
    for (const char* e : eids) p.eids.eids.insert(eid(e));
    return recordDocument<QXL::QXLRequestProgressData, QXL::QXLRequestProgressData::Writer>(p);
}

struct Case {
    const char* name;  // <name>.xml holds the record, <name>.lines the lines
    const char* transformer;
    std::function<Doc()> record;
};

class EventTransformers : public ::testing::Test {
protected:
    void SetUp() override { QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary)); }
};

// Every kind of record the agent pushes, as the pane reads it: a status
// change names the new state and the environment; a configuration change
// and both alerts their environment and what happened; a progress report
// its operation, percentage and status (the environment's EID only when it
// names one); a text with commas, line breaks and runs of blanks stays one
// line, its last field.
TEST_F(EventTransformers, EachPushedRecordBecomesItsLines) {
    const Case cases[] = {
        {"status-stopped", "agent-events.xsl", [] { return statusEvent(7, "ct102 stopped"); }},
        {"status-unknown-state", "agent-events.xsl", [] { return statusEvent(42, "ct102\n  changed,  somehow"); }},
        {"config", "agent-events.xsl",
         [] {
             boost::shared_ptr<QXL::QXLEnvConfigEvent> d(new QXL::QXLEnvConfigEvent);
             d->eid = eid(kCt103);
             d->message = "memory limit raised";
             return recordDocument<QXL::QXLEvent, QXL::QXLEvent::Writer>(
                 event(QXL::QXLEnvConfigEvent::category, "config", "", d));
         }},
        {"resource-alert", "agent-events.xsl",
         [] {
             boost::shared_ptr<QXL::QXLResourceAlertData> d(new QXL::QXLResourceAlertData);
             d->eid = eid(kCt103);
             d->resource = "diskspace";
             d->value = 950;
             d->limit = 900;
             return recordDocument<QXL::QXLEvent, QXL::QXLEvent::Writer>(
                 event(QXL::QXLResourceAlertData::category, "alert", "", d));
         }},
        {"server-group-alert", "agent-events.xsl",
         [] {
             boost::shared_ptr<QXL::QXLServerGroupAlertData> d(new QXL::QXLServerGroupAlertData);
             d->eid = eid(kCt102);
             d->message = "node unreachable";
             return recordDocument<QXL::QXLEvent, QXL::QXLEvent::Writer>(
                 event(QXL::QXLServerGroupAlertData::category, "alert", "", d));
         }},
        // The agent's own notices concern no environment the pane shows.
        {"notice", "agent-events.xsl",
         [] {
             return recordDocument<QXL::QXLEvent, QXL::QXLEvent::Writer>(
                 event(9, "notice", "license renewed", boost::shared_ptr<QXL::QXLEnvEventData>()));
         }},
        {"progress-started", "progress.xsl", [] { return progressRecord(0, 1, {kCt102}, "Checking ct102"); }},
        {"progress-done", "progress.xsl", [] { return progressRecord(100, 4, {kCt102}, "Check, done"); }},
        {"progress-generic", "progress.xsl", [] { return progressRecord(50, 2, {}, "Half way"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc record = c.record();
        ASSERT_TRUE(record);
        EXPECT_EQ(canonical(record.get()), qxcp_test::read_file(kFixtures + c.name + ".xml"));
        EXPECT_EQ(expectedLines(std::string(c.name) + ".lines"), lines(c.transformer, record.get()));
    }
}

}  // namespace
