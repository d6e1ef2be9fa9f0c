// QXL::QXLConfiguration: the agent's configuration as the agent announces
// it. A wrapper over one shared agent message whose "data" element holds the
// configuration sections; copies share the message, which nobody changes
// once it is wrapped. A configuration made without a message is empty.
//
// Layout of the message:
//   <packet><data>
//     <authm><settings>
//       <builtin_realm>GUID</builtin_realm>  the builtin directory realm's id
//       <realms><realm xsi:type=...>...      the realms
//     </settings></authm>
//     <node>
//       <eid>GUID</eid>                      this node
//       <master>GUID</master>                the master node of its cluster
//     </node>
//     ... further sections of the agent ...
//   </data></packet>
#pragma once

#include <boost/shared_ptr.hpp>

#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/reader_writer.h"

namespace QXL {

class QXLConfiguration {
public:
    // Target of the agent's configuration events.
    static const char* const subscriptionName;
    // The element under an event's "data" that holds the configuration.
    static const int eventTag;

    QXLConfiguration() {}
    // Takes the message over (freed with destroy when the last copy goes).
    explicit QXLConfiguration(QXLMessage* message);

    boost::shared_ptr<QXLMessage> getMessage() const { return m_message; }

    // The builtin realm's GUID from /data/authm/settings/builtin_realm;
    // -1 (GUID unchanged) without a message or such an element.
    int getBuiltinRealmID(QXLGUID& id) const;
    // This node's EID and its master node's EID from /data/node; -1 (EID
    // unchanged) when the configuration does not name them.
    int getEID(QXLEID& eid) const;
    int getMaster(QXLEID& eid) const;
    // True when the configuration names this node as its own master; a
    // configuration that names neither (none received yet) is no master's.
    bool isMaster() const;

    // Writes the sections (the children of "data") at the current node.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLConfiguration& conf) const;
    };
    // Makes a configuration whose "data" holds copies of the children of the
    // current element, in a new message of the iterator's protocol.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLConfiguration& conf) const;
    };

private:
    boost::shared_ptr<QXLMessage> m_message;
};

}  // namespace QXL
