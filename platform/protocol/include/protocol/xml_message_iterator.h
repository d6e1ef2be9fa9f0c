// QXAXMLIterator: the message iterator over the libxml2 tree of a QXAXML.
// Paths and protocol ids become element names here (an id the element-id map
// does not know becomes "INVALID_XML_TAG"), typed values become element text,
// and element types become "xsi:type" attributes.
//
// Reads and moves never write. Seeking a path that contains "data" on a
// message whose payload is still deferred parses the payload first, and so
// does every write: the tree is then replaced, and the iterator re-anchors at
// the root element. Every operation first checks whether the message's tree
// was replaced under it (by another iterator, say) and then re-anchors at the
// root element too, so no iterator is left on a node that was freed with the
// old tree.
//
// Beyond the common iterator interface the XML iterator reads and writes
// attributes: an attribute is named by a path whose last component is the
// attribute name and whose leading part, if any, is the element path.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>

#include "sdk/message_iterator.h"

class QXAXML;

class QXAXMLIterator : public QXL::QXLMessageIterator {
public:
    explicit QXAXMLIterator(QXAXML* message);
    QXAXMLIterator(const QXAXMLIterator& other);
    ~QXAXMLIterator() override;

    // The base class writes the other overloads of these once for every
    // protocol; keep them visible next to the ones declared here.
    using QXL::QXLMessageIterator::deserializeToChild;
    using QXL::QXLMessageIterator::getValue;
    using QXL::QXLMessageIterator::putValue;
    using QXL::QXLMessageIterator::putValueBase64;
    using QXL::QXLMessageIterator::serializeFromChild;

    QXL::QXLMessageIterator* clone(bool copy) override;
    int seekParent() const override;
    int seek(const std::string& path) const override;
    int setType(const std::string& ns, const std::string& type) override;
    int newChild(const std::string& path) override;
    int firstChild(const std::string& name) const override;
    int nextSibling() const override;
    int nextSibling(const std::string& name) const override;
    std::string getName() const override;
    std::string getType() const override;
    int firstChild() const override;
    int serializeFromChild(char** out, int* length) const override;
    int deserializeToChild(const void* buffer, int length) override;
    int copyToChild(const QXL::QXLMessageIterator* from) override;
    int remove() override;

    int getValue(std::string& value, const std::string& path) const override;
    int putValue(const std::string& value, const std::string& path) override;

    int seek(int id) const override;
    int newChild(int id) override;
    int setType(int nsId, int typeId) override;
    int firstChild(int id) const override;
    int nextSibling(int id) const override;
    int getValue(std::string& value, int id) const override;
    int putValue(const std::string& value, int id) override;
    void synchronize() override;

    // Attributes. On success the current node is the element that holds the
    // attribute; on failure the position is unchanged.
    int getAttribute(int& value, const std::string& path) const;
    int getAttribute(int& value, int id) const;
    int getAttribute(std::string& value, const std::string& path) const;
    int getAttribute(std::string& value, int id) const;
    int getAttribute(time_t& value, const std::string& path) const;
    int getAttribute(time_t& value, int id) const;
    // Missing elements of the path are created; the attribute is added at
    // the end or its value replaced in place.
    int setAttribute(const std::string& value, const std::string& path);
    int setAttribute(const std::string& value, int id);
    int setAttribute(int value, const std::string& path);
    int setAttribute(int value, int id);
    int setAttribute(time_t value, const std::string& path);
    int setAttribute(time_t value, int id);
    int putValueBase64(const char* data, int length, const std::string& path);

    // The current node (null: none); for code that works on the tree itself.
    xmlNodePtr currentNode() const { return m_current; }

private:
    typedef std::map<std::string, xmlNsPtr> NsMap;

    QXAXML* xml() const;
    // synchronize() for const operations: re-anchors at the root element
    // when the message's tree was replaced (or is gone).
    void anchor() const;
    // Parses a deferred payload (the iterator re-anchors at the root) and
    // re-anchors after another iterator did; -1 when the check fails.
    int prepareWrite();
    int createPath(const std::string& path);
    xmlAttrPtr findAttribute(const std::string& path, int* result) const;
    // Completes a deferred message before its root element is read as a
    // whole: the payload belongs to the root's content.
    int completeAtRoot() const;
    // Back to `start`, or to the root element when the tree was replaced in
    // between.
    void restore(xmlNodePtr start, unsigned generation) const;
    static int writeType(xmlNodePtr element, const std::string& qualified, NsMap& map);
    static int copyForeignNode(const QXL::QXLMessageIterator* source, xmlNodePtr parent, const NsMap& map);

    mutable xmlNodePtr m_current;
    mutable xmlNodePtr m_root;
    mutable xmlNodePtr m_saved;
    mutable unsigned m_generation;
};
