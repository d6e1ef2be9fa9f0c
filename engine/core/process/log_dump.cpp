#include "log_dump.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <libxml/parser.h>

#include "logger.h"
#include "protocol/log_bound.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "protocol/xml_owners.h"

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

// Masked first: a cut could leave the head of a secret that the masking
// would no longer know.
std::string logged_text(const std::string& text, const LogSecrets& secrets) {
    return log_escaped(bounded_log_value(masked_log_text(text, secrets)));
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

bool is_text(const xmlNode* node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

// The element's own text, without the white space around it: the text of
// its text children, not that of its elements.
std::string own_text(const xmlNode* element) {
    std::string text;
    for (const xmlNode* child = element->children; child; child = child->next)
        if (is_text(child) && child->content) text += reinterpret_cast<const char*>(child->content);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The tickets a document shows where a ticket stands: the text of a ticket
// element (a session element's own text among them), a ticket attribute,
// the value of a ticket item. A page may put the same ticket anywhere else
// (the text of an element of its own, a parameter of a request): every
// copy is masked through these.
void collect_tickets(const xmlNode* node, LogSecrets& known) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (is_ticket_name(reinterpret_cast<const char*>(node->name))) known.addTicket(own_text(node));
        for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
            if (is_ticket_name(reinterpret_cast<const char*>(attr->name)))
                known.addTicket(content_of(reinterpret_cast<const xmlNode*>(attr)));
        const std::string item = item_name(node);
        if (!item.empty() && is_ticket_name(item)) {
            for (const xmlNode* child = node->children; child; child = child->next)
                if (named(child, "value")) known.addTicket(content_of(child));
        }
        collect_tickets(node->children, known);
    }
}

void mask_node(xmlNodePtr node, const LogSecrets& secrets);

void mask_attributes(xmlNodePtr element, const LogSecrets& secrets) {
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
        const std::string name = reinterpret_cast<const char*>(attr->name);
        const std::string value = content_of(reinterpret_cast<xmlNodePtr>(attr));
        const std::string logged =
            is_secret_element(name) || is_ticket_name(name) ? masked(name, value) : logged_text(value, secrets);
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
    // A session element's own text is its ticket, whatever its length; its
    // elements are masked as everywhere else.
    bool ticketText = is_ticket_name(name);
    const std::string item = item_name(element);
    const bool secretItem = !item.empty() && is_secret_name(item);
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (secretItem && named(child, "value")) {
            set_text(child, masked(item, content_of(child)));
        } else if (ticketText && is_text(child) && child->content && !is_blank(child->content)) {
            // The whole text once, in place of its first piece.
            xmlNodeSetContent(child, BAD_CAST masked_ticket(own_text(element)).c_str());
            ticketText = false;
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
    LogSecrets known = secrets;
    collect_tickets(copy->children, known);
    for (xmlNodePtr node = copy->children; node; node = node->next) mask_node(node, known);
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
    // The session header fields hold the session's ticket: masked there and
    // wherever else the message shows it.
    LogSecrets known = secrets;
    std::string session;
    if (copy->getSession(session) == 0 && !session.empty()) {
        known.addTicket(session);
        copy->setSession(masked_ticket(session));
    }
    if (copy->getSessionID(session) == 0 && !session.empty()) {
        known.addTicket(session);
        copy->setSessionID(masked_ticket(session));
    }
    std::unique_ptr<char, CharFree> text(copy->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION));
    if (!text) return kUnreadable;
    // A text with a reference to a control character is no well-formed XML:
    // the reference is dropped rather than the whole dump. The parse reports
    // nothing: it is not the panel's failure.
    const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    XmlDocOwner doc(xmlReadMemory(text.get(), static_cast<int>(std::strlen(text.get())), nullptr, nullptr, options));
    if (!doc || !xmlDocGetRootElement(doc.get())) return kUnreadable;
    return masked_text(doc.get(), known);
}
