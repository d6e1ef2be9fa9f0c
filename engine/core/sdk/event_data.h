// The data classes of agent events (QXLEvent::data), one per kind of event
// that concerns one environment.
//
// An event's category (QXLEvent::category) says what happened; its data
// element ("event_data" inside the event) is typed with its own class
// ("qxa:env_status", ...), and QXLEvent::Reader makes the object of that
// class whatever the category says. A consumer that expects the class of a
// category therefore checks the object's class (dynamic_pointer_cast)
// rather than trusting the category.
//
// Written form of each class, inside "event_data":
//   QXLEnvStatusEvent        eid, state, transition
//   QXLEnvConfigEvent        eid, message (what changed, free text)
//   QXLResourceAlertData     eid, resource, value, limit
//   QXLServerGroupAlertData  eid, message
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "sdk/guid.h"
#include "sdk/info_records.h"
#include "sdk/message_iterator.h"

namespace QXL {

// Data of an event: the class's own writer, for QXLEvent::Writer.
class QXLEnvEventData : public QXLEventData {
public:
    QXLEID eid;  // the environment the event is about
    // The element type of the class ("qxa:" and its type name).
    virtual const char* typeName() const = 0;
    // Writes the fields at the iterator's node.
    virtual int write(QXLMessageIterator& it) const = 0;
    // Reads the fields at the iterator's node; missing fields stay empty.
    virtual int read(const QXLMessageIterator& it) = 0;
};

// An environment's status changed (started, stopped, ...).
class QXLEnvStatusEvent : public QXLEnvEventData {
public:
    static const int category;
    QXLEnvStatus status;
    const char* typeName() const override { return "env_status"; }
    int write(QXLMessageIterator& it) const override;
    int read(const QXLMessageIterator& it) override;
};

// An environment's configuration changed.
class QXLEnvConfigEvent : public QXLEnvEventData {
public:
    static const int category;
    std::string message;
    const char* typeName() const override { return "env_config"; }
    int write(QXLMessageIterator& it) const override;
    int read(const QXLMessageIterator& it) override;
};

// An environment's use of a resource crossed its limit.
class QXLResourceAlertData : public QXLEnvEventData {
public:
    static const int category;
    std::string resource;
    long long value = 0;
    long long limit = 0;
    const char* typeName() const override { return "resource_alert"; }
    int write(QXLMessageIterator& it) const override;
    int read(const QXLMessageIterator& it) override;
};

// A node of the server group needs attention.
class QXLServerGroupAlertData : public QXLEnvEventData {
public:
    static const int category;
    std::string message;
    const char* typeName() const override { return "server_group_alert"; }
    int write(QXLMessageIterator& it) const override;
    int read(const QXLMessageIterator& it) override;
};

// The data object for an element type ("qxa:env_status", ...); empty for a
// type of no class here.
boost::shared_ptr<QXLEnvEventData> makeEventData(const std::string& elementType);

}  // namespace QXL
