// QXCPWatcherEvent: one item of the watcher's queue, a text line made by a
// transformer stylesheet together with the environment it concerns, or
// marked generic when it concerns none. Items are shared (boost::shared_ptr)
// between the queue and the "get" answers that hand them out.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "protocol/binary.h"
#include "sdk/env_record.h"
#include "sdk/guid.h"
#include "sdk/limited_length_string.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "sdk/security_records.h"

struct QXCPWatcherEvent {
    enum {
        // The access kinds a session needs to see an item.
        ENV_ACCESS = 23,
        GENERIC_ACCESS = 54,
        // The scope kind of an environment's EID scope.
        ENV_SCOPE_KIND = 1,
    };

    // An environment item: eid, parent and type from the environment.
    QXCPWatcherEvent(const QXL::QXLEnv& env, const std::string& line);
    // A generic item: both EIDs invalid, no type.
    explicit QXCPWatcherEvent(const std::string& line);

    // The item's place in the answer being written; 0 until then.
    int id;
    QXL::QXLEID eid;
    QXL::QXLEID parentEid;
    QXL::limited_length_string<16u, char> type;
    // 1 for an item about an environment, 0 for a generic one.
    int envFlag;
    std::string data;

    // The scope the agent is asked about: the environment's EID scope, or
    // the empty scope (the whole cluster) for a generic item.
    QXL::QXLScopeSP scope() const;
    // ENV_ACCESS or GENERIC_ACCESS.
    int accessKind() const;

    // Writes index, eid, parent_eid, env_type and data at the current node;
    // stops at the first child that cannot be written and answers its code.
    // Every element but index is the same in each answer the item goes
    // into: where the answer's protocol takes elements encoded beforehand,
    // those are encoded once per item and copied.
    struct Writer : QXL::QXLWriterBase {
        int operator()(QXL::QXLMessageIterator& it, const QXCPWatcherEvent& event) const;
    };
    // The elements after index, each written anew.
    struct FieldsWriter : QXL::QXLWriterBase {
        int operator()(QXL::QXLMessageIterator& it, const QXCPWatcherEvent& event) const;
    };

    // eid, parent_eid, env_type and data encoded once, on first use; invalid
    // when they could not be. The queue and its answers are used from one
    // thread, as `id` is.
    const QXL::QXLEncodedElements& encodedFields() const;

private:
    mutable QXL::QXLEncodedElements m_encoded;
    mutable bool m_encodeTried = false;
};

typedef boost::shared_ptr<QXCPWatcherEvent> QXCPWatcherEventSP;
