// Attributes, element types ("xsi:type") and copies from iterators of other
// protocols, for the XML message iterator.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/element_map.h"
#include "protocol/time_text.h"
#include "protocol/xml_message.h"
#include "protocol/xml_message_iterator.h"
#include "protocol/xml_node_text.h"

using qxaxml::findChild;
using qxaxml::tagName;

namespace {

const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// The attribute that xmlSetProp would write for `name`: a prefixed name
// whose prefix is declared in scope means that namespace, any other name an
// attribute without namespace.
xmlAttrPtr findProperty(xmlNodePtr element, const std::string& name) {
    if (!isElement(element) || name.empty()) return nullptr;
    std::string local = name;
    const xmlChar* href = nullptr;
    size_t colon = name.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < name.size()) {
        xmlNsPtr ns = xmlSearchNs(element->doc, element, X(name.substr(0, colon)));
        if (ns != nullptr) {
            local = name.substr(colon + 1);
            href = ns->href;
        }
    }
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        if (!xmlStrEqual(attr->name, X(local))) continue;
        if (href == nullptr ? attr->ns == nullptr : (attr->ns != nullptr && xmlStrEqual(attr->ns->href, href)))
            return attr;
    }
    return nullptr;
}

std::string formatInt(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%i", value);
    return buf;
}

// The declaration of `prefix` made on the element itself, or null.
xmlNsPtr ownDeclaration(xmlNodePtr element, const xmlChar* prefix) {
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (xmlStrEqual(ns->prefix, prefix)) return ns;
    }
    return nullptr;
}

}  // namespace

// Attributes.

xmlAttrPtr QXAXMLIterator::findAttribute(const std::string& path, int* result) const {
    anchor();
    if (m_current == nullptr) {
        *result = -2;
        return nullptr;
    }
    xmlNodePtr start = m_current;
    unsigned generation = m_generation;
    if (!path.empty() && path[0] == '/') m_current = m_root;
    size_t slash = path.rfind('/');
    std::string elementPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int sought = seek(elementPath);
    xmlAttrPtr attr = sought == 0 ? findProperty(m_current, name) : nullptr;
    if (attr == nullptr) {
        restore(start, generation);
        *result = sought < 0 ? sought : -1;
        return nullptr;
    }
    *result = 0;
    return attr;
}

int QXAXMLIterator::getAttribute(std::string& value, const std::string& path) const {
    int result = 0;
    xmlAttrPtr attr = findAttribute(path, &result);
    if (attr == nullptr) return result;
    xmlNodePtr text = attr->children;
    value = (text != nullptr && text->type == XML_TEXT_NODE && text->content != nullptr)
                ? reinterpret_cast<const char*>(text->content)
                : "";
    return 0;
}

int QXAXMLIterator::getAttribute(int& value, const std::string& path) const {
    std::string text;
    int result = getAttribute(text, path);
    if (result != 0) return result;
    value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return 0;
}

int QXAXMLIterator::getAttribute(time_t& value, const std::string& path) const {
    anchor();
    xmlNodePtr start = m_current;
    unsigned generation = m_generation;
    std::string text;
    int result = getAttribute(text, path);
    if (result != 0) return result;
    time_t t = QXL::str2time(text);
    if (t == static_cast<time_t>(-1)) {
        // A failed read leaves the iterator where it was.
        restore(start, generation);
        return -1;
    }
    value = t;
    return 0;
}

int QXAXMLIterator::getAttribute(int& value, int id) const { return getAttribute(value, tagName(id)); }
int QXAXMLIterator::getAttribute(std::string& value, int id) const { return getAttribute(value, tagName(id)); }
int QXAXMLIterator::getAttribute(time_t& value, int id) const { return getAttribute(value, tagName(id)); }

int QXAXMLIterator::setAttribute(const std::string& value, const std::string& path) {
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr) return -2;
    xmlNodePtr start = m_current;
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        m_current = m_root;
        pos = 1;
    }
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        m_current = start;
        return -1;
    }
    if (slash != std::string::npos && slash >= pos) {
        // Element components between pos and the last '/'.
        for (;;) {
            size_t next = path.find('/', pos);
            std::string component = path.substr(pos, next - pos);
            if (component.empty()) {
                m_current = start;
                return -1;
            }
            xmlNodePtr child = findChild(m_current, component.data(), component.size());
            if (child == nullptr) {
                if (!isElement(m_current)) {
                    m_current = start;
                    return -3;
                }
                child = xmlNewDocNode(m_current->doc, nullptr, X(component), nullptr);
                if (child == nullptr) {
                    m_current = start;
                    return -1;
                }
                xmlAddChild(m_current, child);
            }
            m_current = child;
            if (next == slash) break;
            pos = next + 1;
        }
    }
    if (!isElement(m_current)) {
        m_current = start;
        return -3;
    }
    if (xmlSetProp(m_current, X(name), X(value)) == nullptr) {
        m_current = start;
        return -1;
    }
    return 0;
}

int QXAXMLIterator::setAttribute(const std::string& value, int id) { return setAttribute(value, tagName(id)); }
int QXAXMLIterator::setAttribute(int value, const std::string& path) { return setAttribute(formatInt(value), path); }
int QXAXMLIterator::setAttribute(int value, int id) { return setAttribute(formatInt(value), tagName(id)); }
int QXAXMLIterator::setAttribute(time_t value, const std::string& path) {
    return setAttribute(QXL::time2str(value), path);
}
int QXAXMLIterator::setAttribute(time_t value, int id) { return setAttribute(QXL::time2str(value), tagName(id)); }

// Element types.

int QXAXMLIterator::setType(const std::string& ns, const std::string& type) {
    // A type written into the header tree of a deferred message would be
    // lost when the payload is parsed.
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr) return -2;
    if (!isElement(m_current)) return -1;
    NsMap map;
    for (xmlNodePtr node = m_current; isElement(node); node = node->parent) {
        for (xmlNsPtr decl = node->nsDef; decl != nullptr; decl = decl->next) {
            if (decl->href != nullptr) map.emplace(reinterpret_cast<const char*>(decl->href), decl);
        }
    }
    return writeType(m_current, ns.empty() ? type : ns + ":" + type, map);
}

int QXAXMLIterator::setType(int nsId, int typeId) {
    const QXL::QXLDefaultMap& ids = QXL::QXLDefaultMap::getMap();
    QXL::QXLMapEntry ns = ids.findID(nsId);
    QXL::QXLMapEntry type = ids.findTypeID(typeId);
    if (ns == QXL::QXLDefaultMap::end || type == QXL::QXLDefaultMap::end) return -1;
    return setType(std::string(ns.name, ns.length), std::string(type.name, type.length));
}

int QXAXMLIterator::writeType(xmlNodePtr element, const std::string& qualified, NsMap& map) {
    xmlNsPtr xsi;
    auto found = map.find(kXsiNamespace);
    if (found != map.end()) {
        xsi = found->second;
    } else {
        xsi = xmlNewNs(element, X(kXsiNamespace), X("xsi"));
        if (xsi == nullptr) return -1;
        map[kXsiNamespace] = xsi;
    }
    std::string value = qualified;
    size_t colon = qualified.rfind(':');
    if (colon != std::string::npos) {
        std::string uri = qualified.substr(0, colon);
        xmlNsPtr decl = nullptr;
        found = map.find(uri);
        if (found != map.end() && found->second->prefix != nullptr) {
            const xmlChar* prefix = found->second->prefix;
            xmlNsPtr own = ownDeclaration(element, prefix);
            if (own == nullptr) {
                decl = xmlNewNs(element, X(uri), prefix);
            } else if (xmlStrEqual(own->href, X(uri))) {
                decl = own;
            }
            // Otherwise the element binds that prefix to another namespace:
            // declare a fresh one below.
        } else if (found != map.end()) {
            return -1;  // only a default namespace declares it: no prefix to write
        }
        if (decl == nullptr) {
            std::string prefix = "ns" + std::to_string(map.size());
            decl = xmlNewNs(element, X(uri), X(prefix));
            if (decl == nullptr) return -1;
            map[uri] = decl;
        }
        value = std::string(reinterpret_cast<const char*>(decl->prefix)) + ":" + qualified.substr(colon + 1);
    }
    // Replaced, not added: two type attributes would make the message text
    // unreadable.
    return xmlSetNsProp(element, xsi, X("type"), X(value)) != nullptr ? 0 : -1;
}

std::string QXAXMLIterator::getType() const {
    anchor();
    if (!isElement(m_current)) return std::string();
    xmlChar* raw = xmlGetNsProp(m_current, X("type"), X(kXsiNamespace));
    if (raw == nullptr) return std::string();
    std::string value(reinterpret_cast<const char*>(raw));
    xmlFree(raw);
    size_t colon = value.find(':');
    if (colon == std::string::npos) return std::string();
    xmlNsPtr ns = xmlSearchNs(m_current->doc, m_current, X(value.substr(0, colon)));
    if (ns == nullptr || ns->href == nullptr) return std::string();
    return reinterpret_cast<const char*>(ns->href) + value.substr(colon);
}

// Copies from iterators of other protocols, through their public interface.

namespace {

// The text between a leaf's start and end tags in another protocol's text
// form of it, with its references resolved.
std::string leafContent(const char* text) {
    if (std::strncmp(text, "<?", 2) == 0) {
        const char* end = std::strstr(text, "?>");
        if (end != nullptr) text = end + 2;
    }
    const char* open = std::strchr(text, '>');
    const char* close = std::strrchr(text, '<');
    if (open == nullptr || close == nullptr || open + 1 >= close) return std::string();
    return qxaxml::resolveReferences(open + 1, static_cast<size_t>(close - open - 1));
}

// A binary element's text as its text form carries it to leafContent: a
// control character that XML cannot hold stays the reference the text
// form writes for it, since leafContent leaves such a reference alone.
// Text without such a character, nearly all of it, is taken as it is.
struct UnfitBytes {
    bool unfit[256] = {};
    constexpr UnfitBytes() {
        for (int c = 0; c < 0x20; ++c) unfit[c] = c != '\t' && c != '\n' && c != '\r';
    }
};
constexpr UnfitBytes kUnfit;

bool xmlCannotHold(char ch) { return kUnfit.unfit[static_cast<unsigned char>(ch)]; }

void appendText(xmlNodePtr element, const char* text, size_t length) {
    if (length == 0) return;
    xmlNodePtr node = xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(text), static_cast<int>(length));
    if (node != nullptr && xmlAddChild(element, node) == nullptr) xmlFreeNode(node);
}

void appendText(xmlNodePtr element, const std::string& text) { appendText(element, text.data(), text.size()); }

void appendBinaryLeafText(xmlNodePtr element, const std::string& value) {
    size_t fit = 0;
    while (fit < value.size() && !xmlCannotHold(value[fit])) ++fit;
    if (fit == value.size()) {
        appendText(element, value);
        return;
    }
    std::string out(value, 0, fit);
    out.reserve(value.size() + 8);
    for (auto it = value.begin() + static_cast<std::ptrdiff_t>(fit); it != value.end(); ++it) {
        if (xmlCannotHold(*it)) {
            out += "&#";
            out += std::to_string(static_cast<unsigned char>(*it));
            out += ';';
        } else {
            out += *it;
        }
    }
    appendText(element, out);
}

}  // namespace

// Walks the source's subtree without recursion (a tree built in code may be
// nested deeper than any parser allows), appending each element to its parent
// once its content is complete; the source ends where it started. Namespace
// scopes are copied only for an element that declares a type: elements
// without one, nearly all, share their parent's scope.
int QXAXMLIterator::copyForeignNode(const QXL::QXLMessageIterator* source, xmlNodePtr parent, const NsMap& map) {
    struct Frame {
        xmlNodePtr element;
        xmlNodePtr parent;
        bool ownScope;  // the element's scope is scopes.back()
    };
    std::vector<Frame> open;
    std::vector<NsMap> scopes;
    auto scopeOfOpen = [&]() -> const NsMap& { return scopes.empty() ? map : scopes.back(); };
    auto dropAll = [&]() {
        while (!open.empty()) {
            xmlFreeNode(open.back().element);
            open.pop_back();
            source->seekParent();
        }
    };
    xmlNodePtr into = parent;
    // A binary message's leaf text is read as it is rather than written out
    // as markup and parsed back.
    const QXL::QXLMessage* message = source->getMessage();
    const bool binary = message && std::strcmp(message->getProtocolName(), "QXLBinary") == 0;
    // One value buffer for every leaf: its room is kept from leaf to leaf.
    std::string value;
    for (;;) {
        const std::string name = source->getName();
        xmlNodePtr element = name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr
                                 ? nullptr
                                 : xmlNewDocNode(parent->doc, nullptr, X(name), nullptr);
        if (element == nullptr) {
            dropAll();
            return -1;
        }
        // A typed element's scope stands last in scopes while its subtree
        // is copied, and goes with a leaf at once.
        const std::string type = source->getType();
        const bool typed = !type.empty();
        if (typed) {
            NsMap own = scopeOfOpen();
            scopes.push_back(std::move(own));
            writeType(element, type, scopes.back());
        }
        if (source->firstChild() == 0) {
            open.push_back(Frame{element, into, typed});
            into = element;
            continue;
        }
        if (typed) scopes.pop_back();
        if (binary && source->getValue(value, 0) == 0) {
            appendBinaryLeafText(element, value);
        } else {
            std::unique_ptr<char, void (*)(void*)> text(source->serializeFromChild(), std::free);
            if (text) appendText(element, leafContent(text.get()));
        }
        if (xmlAddChild(into, element) == nullptr) xmlFreeNode(element);
        for (;;) {
            if (open.empty()) return 0;
            if (source->nextSibling() == 0) {
                into = open.back().element;
                break;
            }
            source->seekParent();
            Frame done = open.back();
            open.pop_back();
            if (done.ownScope) scopes.pop_back();
            if (xmlAddChild(done.parent, done.element) == nullptr) xmlFreeNode(done.element);
        }
    }
}
