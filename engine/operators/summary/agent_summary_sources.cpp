/*
 * Answers the summary's questions by asking the agent through the operator's access or, for the
 * hidden-container setting, by reading the application's configuration message. The state names
 * sit in a process-wide map behind a mutex, shared by all instances; the other answers are fetched
 * anew on each call. A failure comes back as a non-zero code, or as an empty or partial map of
 * names.
 */
#include "agent_summary_sources.h"

#include <memory>
#include <mutex>

#include "application.h"
#include "qxl/computer_clients.h"
#include "qxl/manager_clients.h"
#include "qxl/voc_map.h"

namespace {

std::mutex g_statusLock;
std::map<int, std::string> g_statusNames;

// The names of the states vocabulary; false when the reading stopped
// short (the names read so far are kept).
bool readStatusNames(QXCPSyncAccess& access, std::map<int, std::string>& names) {
    boost::shared_ptr<QXL::QXLVocMap> map = access.getVocabulary(QXL::QXLEID::EID_INVALID);
    if (!map) return false;
    std::unique_ptr<QXL::QXLVocIterator> it(map->readCategory("states"));
    if (!it || it->firstParameter() != 0) return false;
    do {
        std::string id, name;
        // An entry without an id or a name ends the reading as failed; statusNames() then returns
        // the names so far but does not keep them.
        if (it->getID(id) != 0 || it->getValue(name, std::string("name")) != 0) return false;
        names[std::atoi(id.c_str())] = name;
    } while (it->nextParameter() == 0);
    return true;
}

}  // namespace

QXCPEnvPager agentPager(const boost::intrusive_ptr<QXCPSyncAccess>& access, const std::string& session) {
    // Capturing by value keeps the access and the session alive for as long as the returned
    // function.
    return [access, session](const std::string& where, std::vector<QXL::QXLEID>& rows) -> int {
        if (!access) return -1;
        QXL::QXLPagerAgent pager(QXL::QXLEID::EID_INVALID, access);
        QXL::QXLPagerResult result;
        const std::vector<std::string> fields(1, "pager.env.eid");
        int rc = pager.remote("master", false)
                     .session(session)
                     .select(result, fields, where, nullptr, QXL::QXLPagerLimit(2147483647, 0));
        if (rc != 0) return rc;
        for (const auto& row : result.rows) {
            QXL::QXLEID eid;
            if (!row.empty() && eid.fromString(row[0].value) == 0) rows.push_back(eid);
        }
        return 0;
    };
}

std::map<int, std::string> QXCPAgentSummarySources::statusNames() {
    {
        std::lock_guard<std::mutex> lock(g_statusLock);
        if (!g_statusNames.empty()) return g_statusNames;
    }
    // The agent is asked without the lock, so a slow answer holds up no other thread. Two threads
    // may both read; the second emptiness check keeps the map stored first.
    std::map<int, std::string> names;
    if (m_access && readStatusNames(*m_access, names)) {
        std::lock_guard<std::mutex> lock(g_statusLock);
        if (g_statusNames.empty()) g_statusNames = names;
    }
    return names;
}

int QXCPAgentSummarySources::nodeMounts(const QXL::QXLEID& node, std::vector<std::string>& mounts) {
    if (!m_access) return -1;
    QXL::QXLComputerMAgent computer(QXL::QXLEID(), m_access);
    std::vector<QXL::QXLDisk> disks;
    int rc = computer.remote(node.toString(), false).getDisks(&disks);
    if (rc != 0) return rc;
    for (const QXL::QXLDisk& disk : disks)
        for (const QXL::QXLDiskPartition& part : disk.partitions) mounts.push_back(part.mountPoint);
    return 0;
}

bool QXCPAgentSummarySources::hiddenContainersShown() {
    boost::shared_ptr<QXL::QXLMessage> message = QXCPApplication::instance().getQXLConfiguration().getMessage();
    if (!message) return false;
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    if (!it) return false;
    int visible = 1;
    // A configuration without the setting counts as shown, a stored 0 as hidden; a missing message
    // or iterator has already counted as hidden.
    if (it->getValue(visible, std::string("/data/qxaenvm/sve_visible")) != 0) return true;
    return visible != 0;
}
