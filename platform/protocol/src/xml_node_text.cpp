/*
 * Turns ids into tag names, finds child nodes by name, and moves text into and out of libxml2
 * nodes. Text bound for an element goes through one left-to-right pass that replaces character and
 * predefined entity references and keeps whatever it cannot resolve as literal text. The functions
 * hold no state of their own between calls; what they change is the tree they are given.
 */
#include "protocol/xml_node_text.h"

#include <cstring>

#include "protocol/element_map.h"

namespace qxaxml {

// Id 0 gives an empty name, which setAttribute refuses with -1. An unknown id gives a placeholder
// that callers handle like any other name.
std::string tagName(int id) {
    if (id == 0) return std::string();
    QXL::QXLMapEntry entry = QXL::QXLDefaultMap::getMap().findID(id);
    if (entry == QXL::QXLDefaultMap::end) return "INVALID_XML_TAG";
    return std::string(entry.name, entry.length);
}

bool nameIs(const xmlNode* node, const char* name, size_t length) {
    if (node->name == nullptr) return false;
    const char* own = reinterpret_cast<const char*>(node->name);
    // The terminator check rejects longer names: for "ab" with length 2, a node named "abc" agrees
    // on two bytes but has 'c' at own[2].
    return std::strncmp(own, name, length) == 0 && own[length] == '\0' &&
           std::memchr(name, '\0', length) == nullptr;
}

// Returns the first match in document order without checking its type. libxml2 names text nodes
// "text", so callers that need an element must test for one, as setAttribute does.
xmlNodePtr findChild(const xmlNode* node, const char* name, size_t length) {
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (nameIs(child, name, length)) return child;
    }
    return nullptr;
}

namespace {

bool isXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a value that isXmlChar has accepted, so four bytes are enough. For example, 0xE9 becomes
// 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character of the reference between '&' and ';' (exclusive), or false.
bool resolveOne(const char* ref, size_t length, std::string& out) {
    if (length >= 2 && ref[0] == '#') {
        bool hex = ref[1] == 'x' || ref[1] == 'X';
        size_t i = hex ? 2 : 1;
        // At least one digit and at most eight, leading zeros included: even FFFFFFFF fits a
        // 32-bit unsigned long, so value cannot wrap.
        if (i >= length || length - i > 8) return false;
        unsigned long value = 0;
        for (; i < length; ++i) {
            char c = ref[i];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            value = value * (hex ? 16 : 10) + digit;
        }
        // Refusing here keeps "&#1;" as written, which appendBinaryLeafText relies on.
        if (!isXmlChar(value)) return false;
        appendUtf8(out, value);
        return true;
    }
    static const struct {
        const char* name;
        char c;
    } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& p : kPredefined) {
        if (std::strlen(p.name) == length && std::memcmp(p.name, ref, length) == 0) {
            out += p.c;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string resolveReferences(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '&') {
            const void* semi = std::memchr(text + i + 1, ';', length - i - 1);
            if (semi != nullptr) {
                size_t end = static_cast<size_t>(static_cast<const char*>(semi) - text);
                // On refusal only the '&' is copied and scanning resumes right after it, so "& b
                // &lt;" still yields "& b <". Output is not rescanned: "&amp;lt;" becomes "&lt;".
                if (resolveOne(text + i + 1, end - i - 1, out)) {
                    i = end;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

void setElementText(xmlNodePtr element, const std::string& value) {
    xmlNodeSetContent(element, nullptr);
    // A NUL ends the text, as it would in any libxml2 string.
    std::string text = resolveReferences(value.c_str(), std::strlen(value.c_str()));
    if (text.empty()) return;
    // The text node takes its content raw, so an '&' left unresolved is stored as a plain
    // character.
    xmlNodePtr node = xmlNewDocText(element->doc, reinterpret_cast<const xmlChar*>(text.c_str()));
    if (node != nullptr && xmlAddChild(element, node) == nullptr) xmlFreeNode(node);
}

// Later text nodes and CDATA sections are ignored: "a<b/>c" gives "a".
std::string firstText(const xmlNode* node) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE) {
            return child->content ? reinterpret_cast<const char*>(child->content) : std::string();
        }
    }
    return std::string();
}

bool isContentNode(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ENTITY_REF_NODE:
            return true;
        default:
            return false;
    }
}

}  // namespace qxaxml
