#include "log_dump.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <libxml/parser.h>

#include "logger.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "xml_owners.h"

namespace {

const char kUnreadable[] = "<message without a readable text form>";

struct CharFree {
    void operator()(char* p) const { std::free(p); }
};

std::string content_of(const xmlNode* node) { return xml_text(XmlStringOwner(xmlNodeGetContent(node))); }

bool is_blank(const xmlChar* text) {
    for (; *text; ++text)
        if (!std::strchr(" \t\r\n", *text)) return false;
    return true;
}

bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

std::string logged_text(const std::string& text, const LogSecrets& secrets) {
    return log_escaped(masked_log_text(text, secrets));
}

// The element's children replaced by one text node (taken literally).
void set_text(xmlNodePtr element, const std::string& text) {
    xmlNodeSetContent(element, nullptr);
    if (!text.empty()) xmlNodeAddContentLen(element, BAD_CAST text.data(), static_cast<int>(text.size()));
}

// A secret's masked form; an empty secret stays empty, so the dump still
// tells whether one was given.
std::string masked(const std::string& name, const std::string& value) {
    return value.empty() ? value : masked_value(name, value);
}

// The text of the element's child "name": an item's name.
std::string item_name(const xmlNode* element) {
    for (const xmlNode* child = element->children; child; child = child->next)
        if (named(child, "name")) return content_of(child);
    return std::string();
}

void mask_node(xmlNodePtr node, const LogSecrets& secrets);

void mask_attributes(xmlNodePtr element, const LogSecrets& secrets) {
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
        const std::string name = reinterpret_cast<const char*>(attr->name);
        const std::string value = content_of(reinterpret_cast<xmlNodePtr>(attr));
        const std::string logged = is_secret_element(name) ? masked(name, value) : logged_text(value, secrets);
        // Replaces the value of this same attribute node: the walk goes on.
        if (logged != value) xmlSetNsProp(element, attr->ns, attr->name, BAD_CAST logged.c_str());
    }
}

void mask_element(xmlNodePtr element, const LogSecrets& secrets) {
    mask_attributes(element, secrets);
    const std::string name = reinterpret_cast<const char*>(element->name);
    if (is_secret_element(name)) {
        set_text(element, masked(name, content_of(element)));
        return;
    }
    const std::string item = item_name(element);
    const bool secretItem = !item.empty() && is_secret_name(item);
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (secretItem && named(child, "value")) {
            set_text(child, masked(item, content_of(child)));
        } else {
            mask_node(child, secrets);
        }
    }
}

void mask_node(xmlNodePtr node, const LogSecrets& secrets) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
        mask_element(node, secrets);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
        if (!node->content || is_blank(node->content)) break;
        const std::string text = reinterpret_cast<const char*>(node->content);
        const std::string logged = logged_text(text, secrets);
        if (logged != text) xmlNodeSetContent(node, BAD_CAST logged.c_str());
        break;
    }
    default:
        break;
    }
}

// The masked document's text, as the document was written before masking
// came in: not indented, so its only line breaks are its own.
std::string masked_text(xmlDocPtr copy, const LogSecrets& secrets) {
    for (xmlNodePtr node = copy->children; node; node = node->next) mask_node(node, secrets);
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(copy, &text, &size, 0);
    XmlStringOwner owned(text);
    return text && size > 0 ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

}  // namespace

std::string xml_dump_text(xmlDocPtr doc, const LogSecrets& secrets) {
    if (!doc) return std::string();
    XmlDocOwner copy(xmlCopyDoc(doc, 1));
    if (!copy) return std::string();
    return masked_text(copy.get(), secrets);
}

std::string message_dump_text(const QXL::QXLMessage* message, const LogSecrets& secrets) {
    if (!message) return std::string();
    QXL::auto_destroy<QXL::QXLMessage> copy(message->copy(false));
    if (!copy.get()) return kUnreadable;
    // The session header fields hold the session's ticket.
    std::string session;
    if (copy->getSession(session) == 0 && !session.empty()) copy->setSession(masked_ticket(session));
    if (copy->getSessionID(session) == 0 && !session.empty()) copy->setSessionID(masked_ticket(session));
    std::unique_ptr<char, CharFree> text(copy->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION));
    if (!text) return kUnreadable;
    // A text with a reference to a control character is no well-formed XML:
    // the reference is dropped rather than the whole dump. The parse reports
    // nothing: it is not the panel's failure.
    const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    XmlDocOwner doc(xmlReadMemory(text.get(), static_cast<int>(std::strlen(text.get())), nullptr, nullptr, options));
    if (!doc || !xmlDocGetRootElement(doc.get())) return kUnreadable;
    return masked_text(doc.get(), secrets);
}
