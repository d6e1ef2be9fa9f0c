/*
 * Writes one name and value pair at the iterator's current node, using libxml directly for the
 * value.
 */
#include "post_parameters.h"

#include <libxml/tree.h>

#include "protocol/xml_message_iterator.h"

int PostParameterWriter::operator()(QXL::QXLMessageIterator& it,
                                    const std::pair<std::string, std::string>& parameter) const {
    QXAXMLIterator* xml = dynamic_cast<QXAXMLIterator*>(&it);
    if (!xml) return -1;
    int rc = xml->putValue(parameter.first, std::string("name"));
    if (rc != 0) return rc;
    rc = xml->newChild(std::string("value"));
    if (rc != 0) return rc;
    xmlNodePtr text = xmlNewText(reinterpret_cast<const xmlChar*>(parameter.second.c_str()));
    if (text && !xmlAddChild(xml->currentNode(), text)) xmlFreeNode(text);
    // Leaves the "value" child again, even when no text node could be made.
    xml->seekParent();
    return text ? 0 : -1;
}
