// The process-wide list of operator factories.
#include <algorithm>

#include "qxl/op_factory.h"

namespace QXL {

QXLOpFactory::QXLOpFactory(const std::string& id, int number) : m_number(number), m_id(id) {
    getOperatorsList().push_back(this);
}

QXLOpFactory::~QXLOpFactory() {
    std::vector<QXLOpFactory*>& list = getOperatorsList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<QXLOpFactory*>& QXLOpFactory::getOperatorsList() {
    // Factories are globals: some may be destroyed after any function-local
    // static would be, so the list itself is never destroyed.
    static std::vector<QXLOpFactory*>* list = new std::vector<QXLOpFactory*>();
    return *list;
}

}  // namespace QXL
