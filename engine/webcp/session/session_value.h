// SessionValue: one named value of a web session, held in an XML element
// (its text for a string value, its children for a tree value). The element
// belongs to the document or the session that made it, never to the value;
// a value without element reads empty and only records writes.
#pragma once

#include <string>

#include <libxml/tree.h>

class SessionValue {
public:
    SessionValue() : m_modified(false), m_element(nullptr) {}
    explicit SessionValue(xmlNodePtr element) : m_modified(false), m_element(element) {}

    // All text below the element; "" without element or content.
    std::string getString() const;
    // The decimal number at the start of getString (white space and a sign
    // allowed before it, 0 without digits); -1 for an empty string.
    int getInt() const;
    // Replaces the element's children by one text node (none for "").
    void setString(const std::string& value);
    void setInt(int value);
    // A new document (the caller's) holding copies of the element's
    // children; null without element or children.
    xmlDocPtr getTree() const;
    // Replaces the element's children by a copy of the document's root
    // element (nothing for a null document or one without root).
    void setTree(xmlDocPtr doc);

    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    xmlNodePtr getElement() const { return m_element; }
    void setElement(xmlNodePtr element) { m_element = element; }
    bool hasContent() const { return m_element && m_element->children; }
    // Unlinks and frees the element; the value keeps none.
    void dropElement();

private:
    void clearChildren();

    bool m_modified;
    xmlNodePtr m_element;
};
