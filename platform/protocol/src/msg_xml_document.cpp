#include "protocol/msg_xml_document.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/auto_destroy.h"
#include "sdk/reader_writer.h"
#include "protocol/xml_message.h"

namespace {

// Appends a deep copy of the source's current node to the target's current
// element, unless the node has no name.
int copy_named_child(const QXL::QXLMessageIterator& from, QXL::QXLMessageIterator& to) {
    if (from.getName().empty()) return 0;
    return to.copyToChild(&from);
}

// Copies the header fields that a document carries as root attributes.
void copy_header(const QXL::QXLMessage& from, QXL::QXLMessage& to) {
    int i;
    std::string s;
    time_t t;
    if (from.getLog(i) == 0) to.setLog(i);
    if (from.getType(i) == 0) to.setType(i);
    if (from.getVersion(i) == 0) to.setVersion(i);
    if (from.getProgress(i) == 0) to.setProgress(i);
    if (from.getPriority(i) == 0) to.setPriority(i);
    if (from.getTimeout(i) == 0) to.setTimeout(i);
    if (from.getTimeoutLimit(i) == 0) to.setTimeoutLimit(i);
    if (from.getID(s) == 0) to.setID(s);
    if (from.getUID(s) == 0) to.setUID(s);
    if (from.getTime(t) == 0) to.setTime(t);
}

}  // namespace

QXAMsgXmlDocument::QXAMsgXmlDocument(const QXL::QXLMessage* message)
    : m_message(message ? message->copy(false) : nullptr), m_document(nullptr) {}

QXAMsgXmlDocument::~QXAMsgXmlDocument() {
    QXAXML* xml = dynamic_cast<QXAXML*>(m_message);
    // A document borrowed from an XML copy is freed with that copy.
    if (m_document && !(xml && xml->m_doc == m_document)) xmlFreeDoc(m_document);
    QXL::ifDestroy(m_message);
}

xmlDocPtr QXAMsgXmlDocument::get() {
    if (!m_message) return nullptr;
    if (m_document) return m_document;
    if (QXAXML* xml = dynamic_cast<QXAXML*>(m_message)) {
        // The payload must be in the tree before the document is handed out.
        if (!xml->isParsed() && xml->parseDeferred() != 0) return nullptr;
        if (xml->m_doc) return m_document = xml->m_doc;
    }

    std::unique_ptr<const QXL::QXLMessageIterator> from(
        static_cast<const QXL::QXLMessage*>(m_message)->newIterator());
    if (!from) return nullptr;
    QXL::auto_destroy<QXAXML> out(new QXAXML());
    if (out->create(from->getName().c_str()) != 0) return nullptr;
    copy_header(*m_message, *out);
    std::unique_ptr<QXL::QXLMessageIterator> to(out->newIterator());
    QXL::QXLReaderListAllT<int (*)(const QXL::QXLMessageIterator&, QXL::QXLMessageIterator&)> copier(
        &copy_named_child, QXL::QXL_READER_OPTIONAL);
    if (copier(*from, *to) != 0) return nullptr;
    to.reset();
    m_document = out->m_doc;
    out->release();
    return m_document;
}

xmlDocPtr QXAMsgXmlDocument::take() {
    xmlDocPtr doc = get();
    if (!doc) return nullptr;
    if (QXAXML* xml = dynamic_cast<QXAXML*>(m_message)) {
        if (xml->m_doc == doc) xml->release();
    }
    m_document = nullptr;
    return doc;
}

xmlDocPtr takeXmlDocFromQXAMsg(const QXL::QXLMessage* message) {
    QXAMsgXmlDocument holder(message);
    return holder.take();
}

QXL::QXLMessage* message_from_children(const QXL::QXLMessageIterator& it, const std::string& root,
                                       const boost::intrusive_ptr<QXL::QXLMsgFactory>& factory) {
    QXL::QXLMessage* source = it.getMessage();
    QXL::auto_destroy<QXL::QXLMessage> out(factory ? factory->createMessage() : source->newInstance());
    if (!out.get() || out->create(root.c_str()) != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> to(out->newIterator());
    if (!to) return nullptr;

    // Text of the XML protocol carries its terminating zero byte when it
    // crosses into another protocol.
    const bool fromXml = dynamic_cast<QXAXML*>(source) != nullptr;
    const bool toXml = dynamic_cast<QXAXML*>(out.get()) != nullptr;

    if (it.firstChild() == 0) {
        do {
            char* text = nullptr;
            int length = 0;
            if (it.serializeFromChild(&text, &length) != 0 || !text) {
                it.seekParent();
                return nullptr;
            }
            std::unique_ptr<char, void (*)(void*)> holder(text, &std::free);
            // Indentation between elements is no child of its own.
            if (text[std::strspn(text, " \t\r\n")] == '\0') continue;
            // The serialised length counts the zero byte; the copy passes the
            // text without it unless the protocols differ.
            int pass = length > 0 ? length - 1 : 0;
            if (fromXml && !toXml) pass += 1;
            if (to->deserializeToChild(text, pass) != 0) {
                it.seekParent();
                return nullptr;
            }
        } while (it.nextSibling() == 0);
        it.seekParent();
    }
    return out.release();
}
