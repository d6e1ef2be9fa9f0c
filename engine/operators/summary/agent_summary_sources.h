// The summary's questions to the agent, over the operator's access: the
// pager for the session's environments, the vocabulary "states", a node's
// disks and the agent configuration's "/qxaenvm/sve_visible".
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "env_selection.h"
#include "summary_sources.h"
#include "sync_access.h"

// A pager of "pager.env.eid" on the master node for the session (the
// ticket); fails at once without an access.
QXCPEnvPager agentPager(const boost::intrusive_ptr<QXCPSyncAccess>& access, const std::string& session);

class QXCPAgentSummarySources : public QXCPSummarySources {
public:
    explicit QXCPAgentSummarySources(const boost::intrusive_ptr<QXCPSyncAccess>& access) : m_access(access) {}
    // Read from the agent until one reading succeeded in the process; that
    // one is kept for the process's life.
    std::map<int, std::string> statusNames() override;
    int nodeMounts(const QXL::QXLEID& node, std::vector<std::string>& mounts) override;
    bool hiddenContainersShown() override;

private:
    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};
