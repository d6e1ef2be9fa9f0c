// The layout of a vocabulary inside a message, shared by the vocabulary
// map, the vocabulary objects and the cache file: a "vocabulary" element
// holds its "name" and items ("item"), each an "id", a "category" and a
// value ("data"). The item "vocversion" of category "vocabulary" declares the
// vocabulary's version.
#pragma once

#include <string>

#include "protocol/element_ids.h"
#include "sdk/message_iterator.h"
#include "sdk/voc_id.h"

namespace QXL {
namespace voclayout {

enum {
    VOCABULARY = elementId("vocabulary"),
    ITEM = elementId("item"),
    PARAM_ID = elementId("id"),
    CATEGORY = elementId("category"),
    DATA = elementId("data"),
    NAME = elementId("name"),
};

// True when the iterator stands on a vocabulary element.
bool isVocabulary(const QXLMessageIterator& at);
// The version the vocabulary at `at` declares; false when it declares none.
// The iterator ends where it started.
bool declaredVersion(const QXLMessageIterator& at, std::string* version);
// The name and declared version of the vocabulary at `at` (each unspecified
// when missing). The iterator ends where it started.
QXLVocID vocabularyID(const QXLMessageIterator& at);

}  // namespace voclayout
}  // namespace QXL
