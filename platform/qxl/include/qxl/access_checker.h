// In-process permission checks of the agent SDK. A checker answers whether
// the caller holds a list of rights, globally or on a set of environments or
// named objects: 0 allows. The factory in force (m_factory) makes the
// checkers; a program may install its own.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "sdk/guid.h"

namespace QXL {

class QXLAccessChecker {
public:
    // Answered by the base checker to every check: access denied.
    enum { ACCESS_DENIED = 5 };

    QXLAccessChecker() {}
    virtual ~QXLAccessChecker() {}

    int accessCheck(const std::vector<int>& rights) { return accessCheckInternal(rights); }
    int accessCheck(const std::set<QXLEID>& eids, const std::vector<int>& rights) {
        return accessCheckInternal(eids, rights);
    }
    int accessCheck(const std::set<std::string>& names, const std::vector<int>& rights) {
        return accessCheckInternal(names, rights);
    }

protected:
    virtual int accessCheckInternal(const std::vector<int>& rights);
    virtual int accessCheckInternal(const std::set<QXLEID>& eids, const std::vector<int>& rights);
    virtual int accessCheckInternal(const std::set<std::string>& names, const std::vector<int>& rights);

    // Data a derived checker may share with its factory.
    boost::shared_ptr<void> m_data;
};

class QXLAccessCheckerDataFactory {
public:
    virtual ~QXLAccessCheckerDataFactory() {}
    // A new checker; the base makes a base checker.
    virtual boost::shared_ptr<QXLAccessChecker> createNew();

    // The factory in force; empty: checks use a base checker.
    static boost::shared_ptr<QXLAccessCheckerDataFactory> m_factory;
};

// A checker of the factory in force (a base checker without one).
boost::shared_ptr<QXLAccessChecker> newAccessChecker();

}  // namespace QXL
