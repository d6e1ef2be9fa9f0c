// QXL::QXLMessageIterator: a cursor over one message. Moves by
// '/'-separated element-name path (a leading '/' starts at the root element,
// the empty path is the current node) or by numeric protocol id (0 is the
// current node), creates children, reads and writes typed values and
// (de)serialises subtrees. Deleting an iterator never frees its message.
//
// Reading and moving operations are const: the position is mutable state.
//
// Three kinds of operation, told apart by their declaration:
// - pure virtual: what each protocol stores and walks in its own way;
// - virtual with a body: written once in terms of the others, and overridden
//   where a protocol does the same thing better (without a copied iterator,
//   without a copied string);
// - not virtual: written once for every protocol, the typed values and
//   Base64 as the text of the string forms, converted alike everywhere.
#pragma once

#include <ctime>
#include <string>

#include "sdk/message.h"

namespace QXL {

class QXLEncodedElements;

class QXLMessageIterator {
public:
    explicit QXLMessageIterator(QXLMessage* message) : m_message(message) {}
    QXLMessageIterator(const QXLMessageIterator& other) : m_message(other.m_message) {}
    virtual ~QXLMessageIterator() {}

    QXLMessage* getMessage() const { return m_message; }
    // A new iterator at the same node; with true it walks copy(false) of the
    // message, which the caller then owns.
    virtual QXLMessageIterator* clone(bool copy) = 0;
    int seekRoot() const { return seek(std::string("/")); }
    virtual int seekParent() const = 0;
    virtual int seek(const std::string& path) const = 0;
    // 0 when the path exists, without moving.
    virtual int seekPresence(const std::string& path) const;
    // Namespace hooks; the protocols here carry no namespaces of their own.
    virtual int setItemNamespace(const std::string& ns);
    virtual void setNamespace(const std::string& ns);
    virtual int setType(const std::string& ns, const std::string& type) = 0;
    // Creates the missing elements of the path, the last one always new, and
    // moves to it.
    virtual int newChild(const std::string& path) = 0;
    // Adds an empty child element and stays at the current node.
    virtual int putChild(const std::string& name);
    virtual int firstChild(const std::string& name) const = 0;
    virtual int nextSibling() const = 0;
    virtual int nextSibling(const std::string& name) const = 0;
    virtual std::string getName() const = 0;
    // "namespace:typename" of the current element, "" when it has none.
    virtual std::string getType() const = 0;
    virtual int curNamespaceID() const;
    virtual int firstChild() const = 0;
    virtual int serializeFromChild(char** out, int* length) const = 0;
    virtual int deserializeToChild(const void* buffer, int length) = 0;
    // Appends a deep copy of another iterator's current node (any protocol).
    virtual int copyToChild(const QXLMessageIterator* from) = 0;
    // The first form's buffer, or null; the second form for a NUL-terminated
    // text.
    char* serializeFromChild() const;
    int deserializeToChild(const char* text);
    // Deletes the current node and moves to its parent.
    virtual int remove() = 0;
    // Appends elements encoded beforehand as children of the current
    // element, staying there; -1 where the protocol has no such form.
    virtual int appendEncoded(const QXLEncodedElements& elements);
    virtual int deleteChild(int id);
    virtual char* toText() const;
    virtual int serialize(char** out, int* length, int flag) const;

    // Values are text: a typed value is read from and written as the text of
    // the string forms. A text that is no value answers 1 for a 64-bit
    // integer or a double, 3 for a time, -1 for a bool or Base64 (the value
    // then unchanged); an int reads it as 0 without error. A negative result
    // of the string form comes back unchanged.
    int getValueBase64(std::string& value, const std::string& path) const;
    virtual int getValue(std::string& value, const std::string& path) const = 0;
    int getValue(int& value, const std::string& path) const;
    int getValue(bool& value, const std::string& path) const;
    int getValue(long long& value, const std::string& path) const;
    int getValue(double& value, const std::string& path) const;
    int getValue(time_t& value, const std::string& path) const;
    int putValueBase64(const std::string& bytes, const std::string& path);
    // Writes the text at the path (created when missing) and stays put.
    virtual int putValue(const std::string& value, const std::string& path) = 0;
    // The same for a text the caller gives up; a protocol that keeps text
    // in strings of its own takes it over instead of copying it.
    virtual int putValue(std::string&& value, const std::string& path);
    int putValue(long long value, const std::string& path);
    int putValue(double value, const std::string& path);
    int putValue(int value, const std::string& path);
    int putValue(time_t value, const std::string& path);

    virtual int seek(int id) const = 0;
    virtual int newChild(int id) = 0;
    virtual int setItemNamespace(int id);
    virtual void setNamespace(int id);
    virtual int setType(int nsId, int typeId) = 0;
    virtual int firstChild(int id) const = 0;
    virtual int nextSibling(int id) const = 0;
    virtual int seekPresence(int id) const;
    virtual int putChild(int id);
    int getValueBase64(std::string& value, int id) const;
    virtual int getValue(std::string& value, int id) const = 0;
    int getValue(int& value, int id) const;
    int getValue(bool& value, int id) const;
    int getValue(long long& value, int id) const;
    int getValue(double& value, int id) const;
    int getValue(time_t& value, int id) const;
    int putValueBase64(const char* data, int length, int id);
    // The first `length` bytes as the text of the child with that id.
    int putValue(const char* data, int length, int id);
    int putValueBase64(const std::string& bytes, int id);
    virtual int putValue(const std::string& value, int id) = 0;
    virtual int putValue(std::string&& value, int id);
    int putValue(long long value, int id);
    int putValue(double value, int id);
    int putValue(int value, int id);
    int putValue(time_t value, int id);
    // Re-anchors the iterator when the message's tree was replaced under it.
    virtual void synchronize() = 0;

    // 0 while the iterator's state is usable.
    int validateInternals() const { return m_message ? 0 : -1; }

    // Records (defined in sdk/reader_writer.h).
    template <class T, class Writer>
    int putObject(const T& object, const Writer& writer, int id);
    template <class T>
    int putObj(const T& object, int id);
    template <class T, class Writer>
    int putObjectInternal(const T& object, const Writer& writer);
    template <class T, class Reader>
    int getObject(T& object, const Reader& reader, int id) const;
    template <class T>
    int getObj(T& object, int id) const;

protected:
    QXLMessage* m_message;

private:
    QXLMessageIterator& operator=(const QXLMessageIterator&) = delete;
};

}  // namespace QXL
