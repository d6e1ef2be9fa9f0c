/*
 * Hands the caller a binary message filled from an XML message's parsed tree; until release() the
 * auto_destroy owner holds it, so a failed parse leaks nothing.
 */
#include "binary_outgoing.h"

#include <libxml/tree.h>

#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"

QXL::QXLMessage* binaryCopyOf(const QXL::QXLMessage* message) {
    const QXAXML* xml = dynamic_cast<const QXAXML*>(message);
    if (!xml || xml->m_text || !xml->m_doc) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(xml->m_doc);
    QXL::auto_destroy<QXL::QXLBinary> binary(new QXL::QXLBinary);
    if (!root || binary->parseElement(root) != 0) return nullptr;
    return binary.release();
}
