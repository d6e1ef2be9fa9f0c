/*
 * Refuses access by default: the three base checks return ACCESS_DENIED whatever they are given.
 * newAccessChecker() asks the shared m_factory for the checker when one is installed, and a
 * temporary QXLAccessCheckerDataFactory otherwise.
 */
#include "qxl/access_checker.h"

namespace QXL {

int QXLAccessChecker::accessCheckInternal(const std::vector<int>&) { return ACCESS_DENIED; }

int QXLAccessChecker::accessCheckInternal(const std::set<QXLEID>&, const std::vector<int>&) { return ACCESS_DENIED; }

int QXLAccessChecker::accessCheckInternal(const std::set<std::string>&, const std::vector<int>&) {
    return ACCESS_DENIED;
}

boost::shared_ptr<QXLAccessChecker> QXLAccessCheckerDataFactory::createNew() {
    return boost::shared_ptr<QXLAccessChecker>(new QXLAccessChecker());
}

boost::shared_ptr<QXLAccessCheckerDataFactory> QXLAccessCheckerDataFactory::m_factory;

boost::shared_ptr<QXLAccessChecker> newAccessChecker() {
    // The local copy keeps the factory alive until createNew() returns.
    boost::shared_ptr<QXLAccessCheckerDataFactory> factory = QXLAccessCheckerDataFactory::m_factory;
    if (factory) return factory->createNew();
    return QXLAccessCheckerDataFactory().createNew();
}

}  // namespace QXL
