// Record readers and writers: the small template machinery that writes a
// record (an id, a name, a list of strings...) into an agent message and
// reads it back, for every message protocol alike.
//
// A writer is a stateless functor, operator()(QXLMessageIterator&, const T&)
// -> int, that writes a record's fields at the current node; its static
// getNSID/getTypeID/getStrNSID/getStrTypeID declare the record's namespace
// and element type (QXLWriterBase gives the defaults: none). A reader is a
// stateless functor, operator()(const QXLMessageIterator&, T&) -> int, that
// reads the fields at the current node. Both leave the iterator where they
// found it.
//
// Where a record goes is chosen by the composites below: a child element
// given by protocol id or name, or the current node (id 0).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "sdk/derived_parser.h"
#include "sdk/message_iterator.h"

namespace QXL {

// 1: the element is required, a missing one is an error (-1); 0: optional,
// a missing element answers 0 and leaves the object as it was.
typedef int QXLReaderFlags;
enum { QXL_READER_OPTIONAL = 0, QXL_READER_REQUIRED = 1 };

// The empty id: 0 for protocol ids and item namespaces, "" for names.
template <class ID>
inline ID getEmptyID() { return ID(); }
inline bool isIdEmpty(int id) { return id == 0; }
inline bool isIdEmpty(const std::string& id) { return id.empty(); }

struct QXLWriterBase {
    static int getNSID() { return 0; }
    // Only a type id over 100 is written as an element type.
    static int getTypeID() {
        constexpr int id = typeId("object");
        return id;
    }
    static const char* getStrNSID() { return ""; }
    static const char* getStrTypeID() { return ""; }
};

// ---------------------------------------------------------------- writers

// Writes a record under a new child element `id` (an int protocol id or an
// element name), then sets the item namespace when one is given and goes
// back to the parent.
template <class ID, class Writer, class NS = int>
class QXLWriterIDT : public QXLWriterBase {
public:
    QXLWriterIDT(const Writer& writer, const ID& id, const NS& itemNamespace = getEmptyID<NS>())
        : m_writer(writer), m_id(id), m_itemNamespace(itemNamespace) {}

    template <class T>
    int operator()(QXLMessageIterator& it, const T& object) const {
        if (isIdEmpty(m_id)) return -1;
        int rc = it.newChild(m_id);
        if (rc != 0) return rc;
        int result = it.putObject(object, m_writer, 0);
        if (!isIdEmpty(m_itemNamespace)) it.setItemNamespace(m_itemNamespace);
        it.seekParent();
        return result;
    }

private:
    Writer m_writer;
    ID m_id;
    NS m_itemNamespace;
};

// One pass of an item writer over a container.
template <class ItemWriter>
class QXLWriterListItemT {
public:
    QXLWriterListItemT(QXLMessageIterator& it, const ItemWriter& writer) : m_it(it), m_writer(writer) {}
    template <class V>
    int operator()(const V& value) const { return m_writer(m_it, value); }

private:
    QXLMessageIterator& m_it;
    const ItemWriter& m_writer;
};

// Writes every element of a container, in container order, with the item
// writer (normally a QXLWriterIDT: one new child per element). Stops at the
// first element whose write fails and answers 1 then; 0 otherwise.
template <class ItemWriter>
class QXLWriterListT : public QXLWriterBase {
public:
    explicit QXLWriterListT(const ItemWriter& writer) : m_writer(writer) {}

    template <class Container>
    int operator()(QXLMessageIterator& it, const Container& container) const {
        QXLWriterListItemT<ItemWriter> item(it, m_writer);
        for (typename Container::const_iterator i = container.begin(); i != container.end(); ++i) {
            if (item(*i) != 0) return 1;
        }
        return 0;
    }

private:
    ItemWriter m_writer;
};

// One value through an iterator member function, at the current node.
template <class Arg, int (QXLMessageIterator::*Member)(Arg, int)>
struct QXLWriterSimple : QXLWriterBase {
    template <class T>
    int operator()(QXLMessageIterator& it, const T& value) const { return (it.*Member)(value, 0); }
};

template <class Writer>
inline QXLWriterIDT<int, Writer> QXLWriterID(const Writer& writer, int id) {
    return QXLWriterIDT<int, Writer>(writer, id);
}
template <class Writer>
inline QXLWriterIDT<std::string, Writer> QXLWriterID(const Writer& writer, const std::string& name) {
    return QXLWriterIDT<std::string, Writer>(writer, name);
}

template <class ItemWriter>
inline QXLWriterListT<QXLWriterIDT<int, ItemWriter> > QXLWriterList(const ItemWriter& writer, int itemId) {
    return QXLWriterListT<QXLWriterIDT<int, ItemWriter> >(QXLWriterIDT<int, ItemWriter>(writer, itemId));
}
template <class ItemWriter>
inline QXLWriterListT<QXLWriterIDT<std::string, ItemWriter> > QXLWriterList(const ItemWriter& writer,
                                                                           const std::string& itemName) {
    return QXLWriterListT<QXLWriterIDT<std::string, ItemWriter> >(
        QXLWriterIDT<std::string, ItemWriter>(writer, itemName));
}

// ---------------------------------------------------------------- readers

// Reads a record from the child element `id`; a missing child answers -1
// when required, 0 (object untouched) when optional.
template <class ID, class Reader>
class QXLReaderIDT {
public:
    QXLReaderIDT(const Reader& reader, const ID& id, QXLReaderFlags flags)
        : m_reader(reader), m_id(id), m_optional(flags == QXL_READER_OPTIONAL) {}

    template <class T>
    int operator()(const QXLMessageIterator& it, T& object) const {
        if (isIdEmpty(m_id)) return -1;
        if (it.seek(m_id) != 0) return m_optional ? 0 : -1;
        int result = m_reader(it, object);
        it.seekParent();
        return result;
    }

private:
    Reader m_reader;
    ID m_id;
    bool m_optional;
};

// Reads the children `id` of the current element, in document order, each
// with the inserter, into a container; the container is not emptied first.
// No such child: -1 when required, 0 (an empty list) when optional. Stops at
// the first item the inserter refuses and answers its code.
template <class ID, class Inserter>
class QXLReaderListT {
public:
    QXLReaderListT(const Inserter& inserter, const ID& itemId, QXLReaderFlags flags)
        : m_inserter(inserter), m_id(itemId), m_optional(flags == QXL_READER_OPTIONAL) {}

    template <class Container>
    int operator()(const QXLMessageIterator& it, Container& container) const {
        if (it.firstChild(m_id) != 0) return m_optional ? 0 : -1;
        int result;
        do {
            result = m_inserter(it, container);
        } while (result == 0 && it.nextSibling(m_id) == 0);
        it.seekParent();
        return result;
    }

private:
    Inserter m_inserter;
    ID m_id;
    bool m_optional;
};

// Inserter into a std::set: one value read into a fresh element; equal
// values collapse. A failed read inserts nothing and answers -1.
template <class Reader>
class QXLReaderSetDataT {
public:
    explicit QXLReaderSetDataT(const Reader& reader = Reader()) : m_reader(reader) {}

    template <class Set>
    int operator()(const QXLMessageIterator& it, Set& set) const {
        typename Set::value_type value;
        if (m_reader(it, value) != 0) return -1;
        set.insert(value);
        return 0;
    }

private:
    Reader m_reader;
};

// Inserter into a std::vector: appends a default element and reads into it;
// a failed read removes it again and answers -1.
template <class Reader>
class QXLReaderListDataT {
public:
    explicit QXLReaderListDataT(const Reader& reader = Reader()) : m_reader(reader) {}

    template <class Vector>
    int operator()(const QXLMessageIterator& it, Vector& vector) const {
        vector.push_back(typename Vector::value_type());
        if (m_reader(it, vector.back()) != 0) {
            vector.pop_back();
            return -1;
        }
        return 0;
    }

private:
    Reader m_reader;
};

// Reads the two halves of a std::pair; the second is not tried after the
// first failed.
template <class Reader1, class Reader2>
class QXLReaderPairItemT {
public:
    QXLReaderPairItemT(const Reader1& first, const Reader2& second) : m_first(first), m_second(second) {}

    template <class Pair>
    int operator()(const QXLMessageIterator& it, Pair& pair) const {
        if (m_first(it, pair.first) != 0) return -1;
        if (m_second(it, pair.second) != 0) return -1;
        return 0;
    }

private:
    Reader1 m_first;
    Reader2 m_second;
};

// Calls a function (const QXLMessageIterator& at a child, QXLMessageIterator&
// target) -> int for every child node of the current element, text nodes of
// XML messages included, while it answers 0; then goes back to the parent.
// No child: -1 when required, 0 when optional.
template <class Function>
class QXLReaderListAllT {
public:
    QXLReaderListAllT(Function function, QXLReaderFlags flags)
        : m_function(function), m_optional(flags == QXL_READER_OPTIONAL) {}

    int operator()(const QXLMessageIterator& it, QXLMessageIterator& target) const {
        if (it.firstChild() != 0) return m_optional ? 0 : -1;
        int result;
        do {
            result = m_function(it, target);
        } while (result == 0 && it.nextSibling() == 0);
        it.seekParent();
        return result;
    }

private:
    Function m_function;
    bool m_optional;
};

// Makes the record of the class that the current element's type names (see
// derived_parser.h); a type nobody registered falls back to the registry's
// default parser only when allowed. Success: the pointer holds the new
// record, 0. Failure: the pointer is unchanged, -1 or the parser's code.
template <class Base, class Default = Base>
class QXLReaderDerived {
public:
    explicit QXLReaderDerived(bool useDefault = false) : m_useDefault(useDefault) {}

    int operator()(const QXLMessageIterator& it, boost::shared_ptr<Base>& object) const {
        typedef QXLDerivedParserFactory<Base, Default> Registry;
        const Registry* parser = nullptr;
        typename Registry::FactoryMap::const_iterator f = Registry::factories().find(it.getType());
        if (f != Registry::factories().end() && f->second) {
            parser = f->second;
        } else if (m_useDefault) {
            parser = Registry::defaultFactory();
        }
        if (!parser) return -1;
        boost::shared_ptr<Default> made;
        int result = parser->parse(it, made);
        if (result == 0) object = made;
        return result;
    }

private:
    bool m_useDefault;
};

// A list of polymorphic records: the items `id`, each made by
// QXLReaderDerived into a container of shared pointers (through ListData,
// normally QXLReaderListDataT into a std::vector). A failed item is removed
// again and ends the reading with -1.
template <class ID, class Base, class Default, template <class> class ListData>
class QXLReaderDerivedList : public QXLReaderListT<ID, ListData<QXLReaderDerived<Base, Default> > > {
public:
    QXLReaderDerivedList(const ID& itemId, QXLReaderFlags flags, bool useDefault)
        : QXLReaderListT<ID, ListData<QXLReaderDerived<Base, Default> > >(
              ListData<QXLReaderDerived<Base, Default> >(QXLReaderDerived<Base, Default>(useDefault)), itemId,
              flags) {}
};

// One value through an iterator member function, at the current node.
template <class T, int (QXLMessageIterator::*Member)(T&, int) const>
struct QXLReaderSimple {
    int operator()(const QXLMessageIterator& it, T& value) const { return (it.*Member)(value, 0); }
};

typedef QXLReaderSimple<std::string, &QXLMessageIterator::getValue> QXLReaderString;
typedef QXLReaderSimple<std::string, &QXLMessageIterator::getValueBase64> QXLReaderBase64;
typedef QXLReaderSimple<int, &QXLMessageIterator::getValue> QXLReaderInt;
typedef QXLWriterSimple<const std::string&, &QXLMessageIterator::putValue> QXLWriterString;
typedef QXLWriterSimple<const std::string&, &QXLMessageIterator::putValueBase64> QXLWriterBase64;
typedef QXLWriterSimple<int, &QXLMessageIterator::putValue> QXLWriterInt;

template <class Reader>
inline QXLReaderIDT<int, Reader> QXLReaderID(const Reader& reader, int id, QXLReaderFlags flags) {
    return QXLReaderIDT<int, Reader>(reader, id, flags);
}
template <class Reader>
inline QXLReaderIDT<std::string, Reader> QXLReaderID(const Reader& reader, const std::string& name,
                                                     QXLReaderFlags flags) {
    return QXLReaderIDT<std::string, Reader>(reader, name, flags);
}

// ------------------------------------------- the iterator's record members

// Namespace and element type of the writer, then the writer itself, at the
// current node. Only the writer's result counts.
template <class T, class Writer>
int QXLMessageIterator::putObjectInternal(const T& object, const Writer& writer) {
    const char* strNs = writer.getStrNSID();
    const char* strType = writer.getStrTypeID();
    if (!strNs) strNs = "";
    if (!strType) strType = "";
    bool namespaceSet = false;
    if (writer.getNSID() != 0) {
        setNamespace(writer.getNSID());
        namespaceSet = true;
    } else if (*strNs) {
        setNamespace(std::string(strNs));
        namespaceSet = true;
    }
    if (writer.getTypeID() > 100) {
        setType(writer.getNSID(), writer.getTypeID());
    } else if (*strType) {
        setType(std::string(strNs), std::string(strType));
    }
    int result = writer(*this, object);
    if (namespaceSet) setNamespace(0);
    return result;
}

// Id 0 writes at the current node. Otherwise the first child `id` is
// removed and the record written under a new child `id`, appended last: one
// child of that id remains, the latest.
template <class T, class Writer>
int QXLMessageIterator::putObject(const T& object, const Writer& writer, int id) {
    if (id == 0) return putObjectInternal(object, writer);
    if (seek(id) == 0) remove();
    return QXLWriterIDT<int, Writer>(writer, id)(*this, object);
}

template <class T>
int QXLMessageIterator::putObj(const T& object, int id) {
    return putObject(object, typename T::Writer(), id);
}

// Id 0 reads at the current node; otherwise the child `id` is required.
template <class T, class Reader>
int QXLMessageIterator::getObject(T& object, const Reader& reader, int id) const {
    if (id == 0) return reader(*this, object);
    return QXLReaderIDT<int, Reader>(reader, id, QXL_READER_REQUIRED)(*this, object);
}

template <class T>
int QXLMessageIterator::getObj(T& object, int id) const {
    return getObject(object, typename T::Reader(), id);
}

}  // namespace QXL
