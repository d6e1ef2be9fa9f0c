// Field helpers shared by the records' closed readers and writers: a field
// is a child element given by protocol id or, where the element-id map has
// no id for it, by name.
#pragma once

#include <set>
#include <string>

#include "sdk/property.h"
#include "sdk/reader_writer.h"

namespace QXL {
namespace fields {

// An optional text: written only when specified; read as unspecified when
// the element is missing. Other failures are answered as they are.
template <class Key>
int putOptional(QXLMessageIterator& it, const QXLOptionalProperty<std::string>& value, const Key& key) {
    if (!value.isSpecified()) return 0;
    return it.putValue(value.get(), key);
}

template <class Key>
int getOptional(const QXLMessageIterator& it, QXLOptionalProperty<std::string>& value, const Key& key) {
    std::string text;
    int rc = it.getValue(text, key);
    if (rc == -1) {
        value = QXLOptionalProperty<std::string>();
        return 0;
    }
    if (rc != 0) return rc;
    value = text;
    return 0;
}

// A missing element leaves the value as it was.
template <class T, class Key>
int getIfPresent(const QXLMessageIterator& it, T& value, const Key& key) {
    T read;
    int rc = it.getValue(read, key);
    if (rc == -1) return 0;
    if (rc != 0) return rc;
    value = read;
    return 0;
}

// A set of records (or strings) as a list element `listName` with one item
// `itemId` each.
template <class Set, class ItemWriter, class ItemKey>
int putSet(QXLMessageIterator& it, const Set& set, const std::string& listName, const ItemWriter& writer,
           const ItemKey& itemKey) {
    int rc = it.newChild(listName);
    if (rc != 0) return rc;
    int result = QXLWriterList(writer, itemKey)(it, set);
    it.seekParent();
    return result;
}

// Reads such a list into `set` (emptied first); a missing list element is an
// empty set.
template <class Set, class ItemReader, class ItemKey>
int getSet(const QXLMessageIterator& it, Set& set, const std::string& listName, const ItemReader& reader,
           const ItemKey& itemKey) {
    set.clear();
    QXLReaderListT<ItemKey, QXLReaderSetDataT<ItemReader> > list(QXLReaderSetDataT<ItemReader>(reader), itemKey,
                                                                 QXL_READER_OPTIONAL);
    return QXLReaderIDT<std::string, QXLReaderListT<ItemKey, QXLReaderSetDataT<ItemReader> > >(
        list, listName, QXL_READER_OPTIONAL)(it, set);
}

}  // namespace fields
}  // namespace QXL
