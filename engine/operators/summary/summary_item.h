// QXCPSummaryItem: one environment of the cache while it is added to one
// summary; reads its platform and its resource limits once.
#pragma once

#include <string>
#include <vector>

#include "sdk/env_record.h"

// The type of the platform's containers, the only ones with memory and
// disk limits to add up.
extern const char* const kQXCPContainerType;
// The status code of a running environment.
const int kQXCPStatusRunning = 6;

class QXCPSummaryItem {
public:
    explicit QXCPSummaryItem(const QXL::QXLEnv& env);

    const QXL::QXLEnv& env() const { return m_env; }
    const std::string& type() const { return m_env.getType(); }
    bool isNode() const { return m_isNode; }
    bool isContainer() const { return type() == kQXCPContainerType; }
    // The OS platform, lower-cased; "" when the configuration names none.
    const std::string& platform();
    // The resource limit of that name; false when the container has none
    // (or its limits cannot be read).
    bool limit(const std::string& name, QXL::QXLQoS& found);

private:
    const QXL::QXLEnv& m_env;
    bool m_isNode;
    std::string m_platform;
    std::vector<QXL::QXLQoS> m_limits;
};
