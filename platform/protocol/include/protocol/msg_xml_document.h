// The bridge between agent messages and libxml2 documents: the stylesheet
// engine works on documents, the agent SDK on messages of any protocol.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>
#include <libxml/tree.h>

#include "sdk/message.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"

// The XML document view of one message. Keeps its own copy of the message
// and converts it on first request.
class QXAMsgXmlDocument {
public:
    explicit QXAMsgXmlDocument(const QXL::QXLMessage* message);
    ~QXAMsgXmlDocument();
    QXAMsgXmlDocument(const QXAMsgXmlDocument&) = delete;
    QXAMsgXmlDocument& operator=(const QXAMsgXmlDocument&) = delete;

    // The message as a document (null without a message); valid while the
    // holder lives.
    xmlDocPtr get();
    // Hands the document over to the caller: the holder (and its message
    // copy) no longer refers to it.
    xmlDocPtr take();

private:
    QXL::QXLMessage* m_message;
    xmlDocPtr m_document;
};

// A document the caller owns, converted from the message (the message
// itself is left as it was).
xmlDocPtr takeXmlDocFromQXAMsg(const QXL::QXLMessage* message);

// A new message (owned by the caller) whose root `root` holds copies of the
// children of the iterator's current element; null on failure. With an
// empty factory the message is of the iterator's own protocol.
QXL::QXLMessage* message_from_children(const QXL::QXLMessageIterator& it, const std::string& root,
                                       const boost::intrusive_ptr<QXL::QXLMsgFactory>& factory);
