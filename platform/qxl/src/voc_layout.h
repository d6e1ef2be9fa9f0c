// The layout of a vocabulary inside a message, shared by the vocabulary
// map, the vocabulary objects and the cache file: a vocabulary element
// (1871) holds its name (1026) and items (1017), each an id (1010), a
// category (1264) and a value (1307). The item "vocversion" of category
// "vocabulary" declares the vocabulary's version.
#pragma once

#include <string>

#include "sdk/message_iterator.h"
#include "sdk/voc_id.h"

namespace QXL {
namespace voclayout {

enum {
    VOCABULARY = 1871,
    ITEM = 1017,
    PARAM_ID = 1010,
    CATEGORY = 1264,
    DATA = 1307,
    NAME = 1026,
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
