/*
 * Reads a vocabulary's name and declared version through an iterator the caller placed on it,
 * leaving a missing part of the ID unset.
 */
#include "voc_layout.h"

#include "protocol/element_map.h"

namespace QXL {
namespace voclayout {

bool isVocabulary(const QXLMessageIterator& at) {
    static const std::string name = QXLDefaultMap::getMap().findID(VOCABULARY).name;
    return at.getName() == name;
}

bool declaredVersion(const QXLMessageIterator& at, std::string* version) {
    if (at.firstChild(ITEM) != 0) return false;
    bool found = false;
    do {
        std::string id, category;
        if (at.getValue(id, PARAM_ID) == 0 && id == "vocversion" && at.getValue(category, CATEGORY) == 0 &&
            category == "vocabulary") {
            // The first matching item decides: if its data cannot be read, the result is false and
            // later items are not tried.
            found = at.getValue(*version, DATA) == 0;
            break;
        }
    } while (at.nextSibling(ITEM) == 0);
    // Both loop exits still stand on an item.
    at.seekParent();
    return found;
}

QXLVocID vocabularyID(const QXLMessageIterator& at) {
    std::string name, version;
    QXLVocID id;
    if (at.getValue(name, NAME) == 0) id.setName(name.c_str());
    if (declaredVersion(at, &version)) id.setVersion(version);
    return id;
}

}  // namespace voclayout
}  // namespace QXL
