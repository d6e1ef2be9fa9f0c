// Operation records of the agent: operation infos (a message with named
// parameters), EID lists, environment status pairs, request progress records
// and events.
#pragma once

#include <ctime>
#include <map>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "sdk/guid.h"
#include "sdk/reader_writer.h"
#include "sdk/security_records.h"

namespace QXL {

// An operation info: a message text, a name, a flag telling whether the
// text is to be translated, and named parameters, each itself an info.
class QXLInfo {
public:
    typedef std::multimap<std::string, QXLInfo> Parameters;

    QXLInfo() : m_flag(false) {}
    explicit QXLInfo(const std::string& message, const std::string& name = std::string(), bool flag = false)
        : m_name(name), m_message(message), m_flag(flag) {}
    QXLInfo(const QXLInfo&) = default;
    QXLInfo& operator=(const QXLInfo&) = default;
    // A new message text without parameters; name and flag stay.
    QXLInfo& operator=(const std::string& message) {
        m_parameters.clear();
        m_message = message;
        return *this;
    }

    void addToMessage(const std::string& text) { m_message += text; }
    void addParameter(const std::string& key, const QXLInfo& value) { m_parameters.insert(std::make_pair(key, value)); }

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getMessage() const { return m_message; }
    bool getFlag() const { return m_flag; }
    void setFlag(bool flag) { m_flag = flag; }
    const Parameters& getParameters() const { return m_parameters; }

    bool operator==(const QXLInfo& o) const {
        return m_name == o.m_name && m_message == o.m_message && m_flag == o.m_flag && m_parameters == o.m_parameters;
    }

    // <message>, <name>, <translate>, then one <param> per parameter: <id>
    // (the key) and the parameter's own fields.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLInfo& info) const;
    };
    // Missing elements read as empty (flag false, no parameters); the info
    // is replaced only when the whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLInfo& info) const;
    };

private:
    std::string m_name;
    std::string m_message;
    bool m_flag;
    Parameters m_parameters;
};

class QXLEnv;

// The description of one environment as an operation info: the
// environment's name as the message, its EID as the info's name and its
// type as the parameter "type".
class QXLEnvInfo : public QXLInfo {
public:
    QXLEnvInfo() {}
    explicit QXLEnvInfo(const QXLEnv& env);
};

// An environment's status pair.
struct QXLEnvStatus {
    QXLEnvStatus(int state = 0, int transition = 0) : state(state), transition(transition) {}
    int state;
    int transition;
};

class QXLEIDList {
public:
    typedef std::set<QXLEID> Set;
    Set eids;

    bool operator==(const QXLEIDList& o) const { return eids == o.eids; }

    // One <eid> per EID at the current node.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLEIDList& list) const;
    };
    // Adds the <eid> children at the current node (none: an empty list).
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLEIDList& list) const;
    };
};

// Progress of a running agent request, also an entry of the operation log.
struct QXLRequestProgressData {
    explicit QXLRequestProgressData(const std::string& id = std::string())
        : id(id), progress(0), status(0), code(0) {}

    std::string id;         // the operation id
    std::string operation;  // the operation's name, e.g. "xslt.backup"
    QXLInfo info;
    std::string origin;     // who reports
    int progress;           // percent done
    int status;
    int code;
    QXLEIDList eids;        // the environments concerned

    // The agent pushes progress records to subscribers of this name, one
    // element `eventTag` per record.
    static const char* const subscriptionName;
    static const int eventTag;

    bool operator==(const QXLRequestProgressData& o) const {
        return id == o.id && operation == o.operation && info == o.info && origin == o.origin &&
               progress == o.progress && status == o.status && code == o.code && eids == o.eids;
    }

    struct Writer : QXLWriterBase {
        static const char* getStrNSID();
        static const char* getStrTypeID() { return "progress"; }
        int operator()(QXLMessageIterator& it, const QXLRequestProgressData& data) const;
    };
    // Missing fields read as empty; the record is replaced only when the
    // whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLRequestProgressData& data) const;
    };
};

// The data an event carries, one class per kind of event.
class QXLEventData {
public:
    virtual ~QXLEventData() {}
};

// An agent event. `data` is not written by the writer: its classes bring
// their own writers.
struct QXLEvent {
    QXLEvent() : time(0), category(0), level(0), code(0) {}

    // The agent pushes events to subscribers of this name, one element
    // `eventTag` per event.
    static const char* const subscriptionName;
    static const int eventTag;

    QXLEID eid;  // the environment the event is about
    time_t time;
    int category;
    int level;
    std::string source;
    std::string name;
    QXLSID sid;  // the user who caused it
    int code;
    QXLInfo info;
    boost::shared_ptr<QXLEventData> data;

    struct Writer : QXLWriterBase {
        static int getNSID() {
            constexpr int id = elementId("qxa");
            return id;
        }
        static int getTypeID() {
            constexpr int id = typeId("event");
            return id;
        }
        int operator()(QXLMessageIterator& it, const QXLEvent& event) const;
    };
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLEvent& event) const;
    };
};

}  // namespace QXL
