/*
 * Keeps one session value in a libxml2 element that the value points to but does not own. Both
 * setters mark the value modified before they look for the element, so a write without one leaves
 * just the mark; otherwise they empty the element and attach new content. Integers travel as
 * decimal text through the string methods. Trees are deep-copied in both directions, so the
 * session's document and the caller's never share nodes.
 */
#include "session_value.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const xmlChar* xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

}  // namespace

std::string SessionValue::getString() const {
    if (!m_element) return std::string();
    xmlChar* content = xmlNodeGetContent(m_element);
    if (!content) return std::string();
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

int SessionValue::getInt() const {
    const std::string text = getString();
    if (text.empty()) return -1;
    errno = 0;
    // strtol stops at LONG_MAX or LONG_MIN on overflow, so the comparisons below also catch
    // numbers beyond long. "12ab" gives 12.
    long value = std::strtol(text.c_str(), nullptr, 10);
    // A number beyond int reads as the nearest int rather than wrapping.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void SessionValue::clearChildren() {
    while (m_element && m_element->children) {
        xmlNodePtr child = m_element->children;
        // xmlFreeNode does not detach a node. Without the unlink, children would still point at
        // freed memory and the loop would read it again.
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

void SessionValue::setString(const std::string& value) {
    m_modified = true;
    if (!m_element) return;
    clearChildren();
    if (value.empty()) return;
    xmlNodePtr text = xmlNewDocTextLen(m_element->doc, xml(value), static_cast<int>(value.size()));
    // xmlAddChild takes the node over on success; after a failure it is still ours to free.
    if (text && !xmlAddChild(m_element, text)) xmlFreeNode(text);
}

void SessionValue::setInt(int value) { setString(std::to_string(value)); }

xmlDocPtr SessionValue::getTree() const {
    if (!hasContent()) return nullptr;
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc) return nullptr;
    for (xmlNodePtr child = m_element->children; child; child = child->next) {
        xmlNodePtr copy = xmlDocCopyNode(child, doc, 1);
        if (copy && !xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), copy)) xmlFreeNode(copy);
    }
    return doc;
}

void SessionValue::setTree(xmlDocPtr doc) {
    m_modified = true;
    if (!m_element) return;
    clearChildren();
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) return;
    xmlNodePtr copy = xmlDocCopyNode(root, m_element->doc, 1);
    if (copy && !xmlAddChild(m_element, copy)) xmlFreeNode(copy);
}

void SessionValue::dropElement() {
    if (!m_element) return;
    xmlUnlinkNode(m_element);
    xmlFreeNode(m_element);
    m_element = nullptr;
}
