// The running operator as the agent calls see it: a reference-counted
// object that owns a synchronous access over itself and may have a current
// web session. The stylesheet-driven operators implement it.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "sdk/access.h"
#include "sdk/ref_counter.h"

class QXCPAgentSession;

class QXCPCallOperator : public virtual QXL::QXLRefCounter {
public:
    // A new reference to the operator's synchronous access; empty when the
    // operator has none.
    virtual boost::intrusive_ptr<QXL::QXLAccessPrototype> getAccess() = 0;
    // The session of the request being served; null when there is none.
    virtual QXCPAgentSession* getSession() = 0;
};

typedef boost::intrusive_ptr<QXCPCallOperator> QXCPCallOperatorSP;
