// The environment records a summary looks up besides the one it counts (a
// container's node), by EID.
#pragma once

#include <boost/shared_ptr.hpp>

#include "sdk/env_record.h"
#include "sdk/guid.h"

class QXCPEnvLookup {
public:
    virtual ~QXCPEnvLookup() {}
    // The record of that EID, or an empty pointer.
    virtual boost::shared_ptr<const QXL::QXLEnv> find(const QXL::QXLEID& eid) const = 0;
};
