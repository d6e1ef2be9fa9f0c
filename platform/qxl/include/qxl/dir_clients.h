// Client of the agent's directory manager ("dirm"), in the style of
// manager_clients.h: initialised on one realm of the node, it searches the
// directory's entries below a base.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qxl/manager_clients.h"

namespace QXL {

// One entry found: its DN and its attributes, each a name with its values.
struct QXLDirEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string> > > attributes;
};

class QXLDirMBase : public QXLFunctional {
public:
    // Binds the client to the realm (which the agent must know); 0 or the
    // agent's code. Searches need it first.
    virtual int initialize(const QXLGUID& realm) = 0;
    // The entries below `base` (scope 0: the base itself, 1: one level, 2:
    // the subtree) that the filter (RFC 4515 text, parsed by the agent)
    // selects, with the attributes asked for (all when none is). The flag,
    // the size and time limits and the controls are accepted for the
    // directory's interface and not used. *entries is replaced only when
    // the answer reads.
    virtual int search(std::vector<QXLDirEntry>* entries, const std::string& base, int scope,
                       const std::string& filter, const std::vector<std::string>& attributes, bool typesOnly,
                       int sizeLimit, int timeLimit, const std::vector<std::string>& controls) = 0;
};

class QXLDirM : public QXLDirMBase, public virtual QXLRequestModificatorImpl<QXLDirM> {};

class QXLDirMAgent : public QXLRequestModificatorAgent<QXLDirM>, public QXLDirM {
public:
    QXLDirMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    QXLDirM& getThis() override { return *this; }
    int initialize(const QXLGUID& realm) override;
    int search(std::vector<QXLDirEntry>* entries, const std::string& base, int scope, const std::string& filter,
               const std::vector<std::string>& attributes, bool typesOnly, int sizeLimit, int timeLimit,
               const std::vector<std::string>& controls) override;

private:
    QXLGUID m_realm;
};

}  // namespace QXL
