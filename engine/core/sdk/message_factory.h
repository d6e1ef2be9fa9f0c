// Message factories: one per protocol, registered by name in the process-wide
// protocol registry during static initialisation. createNew() makes a message
// of the default protocol, which every program sets to the binary protocol at
// the start of its run.
#pragma once

#include <map>
#include <string>
#include <typeinfo>

#include <boost/intrusive_ptr.hpp>

#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLMsgFactory : public virtual QXLRefCounter {
public:
    virtual ~QXLMsgFactory() {}
    // A new message of this protocol parsed from a buffer, or null.
    virtual QXLMessage* newMessage(const char* buffer, int length);
    // Length of the first complete message in the buffer, 0 when none.
    virtual int messageLength(const char* buffer, int length) = 0;
    virtual QXLMessage* createMessage() = 0;
    virtual bool isOwnFormat(const char* buffer) = 0;
    virtual std::string getName() = 0;
    virtual const std::type_info& getMessageType() = 0;

    static void setDefaultProtocol(const std::type_info& type);
    // A new empty message of the default protocol, or null when none is set.
    static QXLMessage* createNew();
    // The factory whose protocol recognises the buffer, or null.
    static boost::intrusive_ptr<QXLMsgFactory> findByFormat(const char* buffer, int length);
};

typedef std::map<std::string, boost::intrusive_ptr<QXLMsgFactory> > QXLMsgVocabulary;
QXLMsgVocabulary& getMsgVocabulary();

}  // namespace QXL
