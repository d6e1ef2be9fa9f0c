/*
 * Converts messages, request progress and events between objects and message elements, and sets up
 * the parsers for the two kinds of pushed data. Readers mostly fill a local record and assign it
 * at the end, so a failed read leaves the caller's object alone. Event data is treated apart: its
 * element type decides which class is created, and data that cannot be read leaves the event
 * without data instead of failing it.
 */
#include "sdk/info_records.h"

#include "protocol/element_ids.h"
#include "sdk/event_data.h"
#include "sdk/realm_records.h"
#include "sdk/record_fields.h"

namespace QXL {

namespace {

constexpr int ID = elementId("id");
constexpr int NAME = elementId("name");
constexpr int MESSAGE = elementId("message");
constexpr int PARAM = elementId("param");
constexpr int EID = elementId("eid");
constexpr int STATUS = elementId("status");
constexpr int CODE = elementId("code");
constexpr int CATEGORY = elementId("category");
// Elements the element-id map has no id for: written by name.
const std::string TRANSLATE = "translate";
const std::string OPERATION = "operation";
const std::string INFO = "info";
const std::string ORIGIN = "origin";
const std::string PROGRESS = "progress";
const std::string EIDS = "eids";
const std::string TIME = "time";
const std::string LEVEL = "level";
const std::string SOURCE = "source";
const std::string SID = "sid";
const std::string EVENT_DATA = "event_data";

// One parameter: its key and the parameter's own fields in one element.
struct ParameterWriter : QXLWriterBase {
    // The key and the fields of the QXLInfo sit side by side in one element. This works because
    // QXLInfo writes no "id" of its own.
    int operator()(QXLMessageIterator& it, const QXLInfo::Parameters::value_type& p) const {
        int rc = it.putValue(p.first, ID);
        return rc == 0 ? QXLInfo::Writer()(it, p.second) : rc;
    }
};

struct ParameterReader {
    int operator()(const QXLMessageIterator& it, std::pair<std::string, QXLInfo>& p) const {
        int rc = it.getValue(p.first, ID);
        return rc == 0 ? QXLInfo::Reader()(it, p.second) : rc;
    }
};

// Inserter of parameters into the multimap.
struct ParameterInserter {
    // Reads into a local pair first, so a parameter that fails is not inserted. Parameters with
    // equal keys are all kept, as the container is a multimap.
    int operator()(const QXLMessageIterator& it, QXLInfo::Parameters& parameters) const {
        std::pair<std::string, QXLInfo> p;
        if (ParameterReader()(it, p) != 0) return -1;
        parameters.insert(p);
        return 0;
    }
};

// The event's data under "event_data", typed with its class; nothing for
// data of no known class.
int writeEventData(QXLMessageIterator& it, const boost::shared_ptr<QXLEventData>& data) {
    // A null data pointer also casts to null, so an event without data and one with data of
    // another class both write nothing and succeed.
    const QXLEnvEventData* known = dynamic_cast<const QXLEnvEventData*>(data.get());
    if (!known) return 0;
    // From here the iterator stands inside the new child, so the type and fields land there until
    // seekParent().
    int rc = it.newChild(EVENT_DATA);
    if (rc != 0) return rc;
    rc = it.setType(agentNamespaceName(), known->typeName());
    if (rc == 0) rc = known->write(it);
    // Steps back up even after a failed write, so the caller's iterator is not left inside the
    // child. The write error takes precedence over one from this step.
    int up = it.seekParent();
    return rc != 0 ? rc : up;
}

// The object of the data element's own class; empty when there is none,
// its class is unknown or it does not read.
boost::shared_ptr<QXLEventData> readEventData(const QXLMessageIterator& it) {
    boost::shared_ptr<QXLEventData> none;
    // Moves the caller's iterator into the data element although it is const; the seekParent()
    // below has to undo it on success and failure alike.
    if (it.seek(EVENT_DATA) != 0) return none;
    boost::shared_ptr<QXLEnvEventData> data = makeEventData(it.getType());
    // A null object means the type is unknown, and then read() is not attempted.
    const bool ok = data && data->read(it) == 0;
    it.seekParent();
    return ok ? boost::shared_ptr<QXLEventData>(data) : none;
}

}  // namespace

// Recursive through ParameterWriter: each parameter is itself a QXLInfo and may carry parameters
// of its own, written one level deeper.
int QXLInfo::Writer::operator()(QXLMessageIterator& it, const QXLInfo& info) const {
    int rc = it.putValue(info.m_message, MESSAGE);
    if (rc == 0) rc = it.putValue(info.m_name, NAME);
    if (rc == 0) rc = it.putValue(info.m_flag ? 1 : 0, TRANSLATE);
    if (rc == 0) rc = QXLWriterList(ParameterWriter(), PARAM)(it, info.m_parameters);
    return rc;
}

int QXLInfo::Reader::operator()(const QXLMessageIterator& it, QXLInfo& info) const {
    QXLInfo read;
    // The flag travels as a number. Starting from 0 makes a missing element read as false, and any
    // nonzero number as true.
    int flag = 0;
    int rc = fields::getIfPresent(it, read.m_message, MESSAGE);
    if (rc == 0) rc = fields::getIfPresent(it, read.m_name, NAME);
    if (rc == 0) rc = fields::getIfPresent(it, flag, TRANSLATE);
    // Recurses through ParameterInserter for nested parameters; one parameter that does not read
    // fails the whole record.
    if (rc == 0) rc = QXLReaderListT<int, ParameterInserter>(ParameterInserter(), PARAM, QXL_READER_OPTIONAL)(
                      it, read.m_parameters);
    if (rc != 0) return rc;
    read.m_flag = flag != 0;
    info = read;
    return 0;
}

int QXLEIDList::Writer::operator()(QXLMessageIterator& it, const QXLEIDList& list) const {
    return QXLWriterList(QXLGUID::Writer(), EID)(it, list.eids);
}

// Reads straight into the given list, without a local copy, so a failure may leave it partly
// filled. The progress reader passes in a fresh record and is not affected.
int QXLEIDList::Reader::operator()(const QXLMessageIterator& it, QXLEIDList& list) const {
    return QXLReaderListT<int, QXLReaderSetDataT<QXLGUID::Reader> >(QXLReaderSetDataT<QXLGUID::Reader>(), EID,
                                                                   QXL_READER_OPTIONAL)(it, list.eids);
}

// The info and the id list go into child elements of their own. That keeps the "id" and "code"
// here apart from fields inside those records.
int QXLRequestProgressData::Writer::operator()(QXLMessageIterator& it, const QXLRequestProgressData& d) const {
    int rc = it.putValue(d.id, ID);
    if (rc == 0) rc = it.putValue(d.operation, OPERATION);
    if (rc == 0) rc = QXLWriterID(QXLInfo::Writer(), INFO)(it, d.info);
    if (rc == 0) rc = it.putValue(d.origin, ORIGIN);
    if (rc == 0) rc = it.putValue(d.progress, PROGRESS);
    if (rc == 0) rc = it.putValue(d.status, STATUS);
    if (rc == 0) rc = it.putValue(d.code, CODE);
    if (rc == 0) rc = QXLWriterID(QXLEIDList::Writer(), EIDS)(it, d.eids);
    return rc;
}

int QXLRequestProgressData::Reader::operator()(const QXLMessageIterator& it, QXLRequestProgressData& d) const {
    QXLRequestProgressData read;
    int rc = fields::getIfPresent(it, read.id, ID);
    if (rc == 0) rc = fields::getIfPresent(it, read.operation, OPERATION);
    if (rc == 0) rc = QXLReaderID(QXLInfo::Reader(), INFO, QXL_READER_OPTIONAL)(it, read.info);
    if (rc == 0) rc = fields::getIfPresent(it, read.origin, ORIGIN);
    if (rc == 0) rc = fields::getIfPresent(it, read.progress, PROGRESS);
    if (rc == 0) rc = fields::getIfPresent(it, read.status, STATUS);
    if (rc == 0) rc = fields::getIfPresent(it, read.code, CODE);
    if (rc == 0) rc = QXLReaderID(QXLEIDList::Reader(), EIDS, QXL_READER_OPTIONAL)(it, read.eids);
    // Assigned only when all fields have read; otherwise the caller's record keeps its old
    // contents.
    if (rc == 0) d = read;
    return rc;
}

// The event's own id is written besides the one inside the event data, so it can be read even when
// the data's class is not known.
int QXLEvent::Writer::operator()(QXLMessageIterator& it, const QXLEvent& e) const {
    int rc = it.putObj(e.eid, EID);
    if (rc == 0) rc = it.putValue(e.time, TIME);
    if (rc == 0) rc = it.putValue(e.category, CATEGORY);
    if (rc == 0) rc = it.putValue(e.level, LEVEL);
    if (rc == 0) rc = it.putValue(e.source, SOURCE);
    if (rc == 0) rc = it.putValue(e.name, NAME);
    if (rc == 0) rc = QXLWriterID(QXLSID::Writer(), SID)(it, e.sid);
    if (rc == 0) rc = it.putValue(e.code, CODE);
    if (rc == 0) rc = QXLWriterID(QXLInfo::Writer(), INFO)(it, e.info);
    if (rc == 0) rc = writeEventData(it, e.data);
    return rc;
}

int QXLEvent::Reader::operator()(const QXLMessageIterator& it, QXLEvent& e) const {
    QXLEvent read;
    int rc = QXLReaderID(QXLGUID::Reader(), EID, QXL_READER_OPTIONAL)(it, read.eid);
    if (rc == 0) rc = fields::getIfPresent(it, read.time, TIME);
    if (rc == 0) rc = fields::getIfPresent(it, read.category, CATEGORY);
    if (rc == 0) rc = fields::getIfPresent(it, read.level, LEVEL);
    if (rc == 0) rc = fields::getIfPresent(it, read.source, SOURCE);
    if (rc == 0) rc = fields::getIfPresent(it, read.name, NAME);
    if (rc == 0) rc = QXLReaderID(QXLSID::Reader(), SID, QXL_READER_OPTIONAL)(it, read.sid);
    if (rc == 0) rc = fields::getIfPresent(it, read.code, CODE);
    if (rc == 0) rc = QXLReaderID(QXLInfo::Reader(), INFO, QXL_READER_OPTIONAL)(it, read.info);
    // Failures in the event's own fields end the read here, before the data is looked at.
    if (rc != 0) return rc;
    // No error comes back from this step: missing, unknown or unreadable data gives an empty
    // pointer, so consumers must test it before use.
    read.data = readEventData(it);
    e = read;
    return 0;
}

}  // namespace QXL

// Subscriptions and parsers of the two kinds of pushed data.
#include "sdk/derived_parser.h"
#include "sdk/realm_records.h"

namespace QXL {

const char* const QXLEvent::subscriptionName = "qxaevents";
const int QXLEvent::eventTag = elementId("event");
const char* const QXLRequestProgressData::subscriptionName = "qxaprogress";
const int QXLRequestProgressData::eventTag = elementId("progress");

const char* QXLRequestProgressData::Writer::getStrNSID() { return agentNamespaceName(); }

namespace {
// Builds the full element type: with the namespace "qxa", "event" becomes "qxa:event", the same
// prefix form that makeEventData expects.
std::string pushed_type(const char* type) { return std::string(agentNamespaceName()) + ":" + type; }

// Both parsers are namespace-scope objects, so pushed_type and agentNamespaceName run during
// static initialization and must not depend on globals of other source files being ready.
const QXLDerivedParser<QXLEvent, QXLEvent> eventParser(pushed_type("event"), true);
const QXLDerivedParser<QXLRequestProgressData, QXLRequestProgressData> progressParser(pushed_type("progress"), true);
}  // namespace

}  // namespace QXL
