// QXL::QXLEnv: one environment (a hardware node, a container or a virtual
// machine) as the agent describes it: its id, its type, where it sits, its
// state, its alert and its configuration.
#pragma once

#include <string>

#include "sdk/env_records.h"
#include "sdk/guid.h"
#include "sdk/info_records.h"
#include "sdk/reader_writer.h"

namespace QXL {

class QXLEnv {
public:
    // The type text of a hardware node; every other type names a kind of
    // environment that a node holds.
    static const char* const type;

    // An environment without id, in the status pair (1, 0).
    QXLEnv() : m_status(1, 0), m_alertType(0) {}
    QXLEnv(const QXLEID& eid, const QXLEnvConfig& config, const QXLEnvStatus& status)
        : m_eid(eid), m_status(status), m_alertType(0), m_config(config) {}

    const QXLEID& getEID() const { return m_eid; }
    void setEID(const QXLEID& eid) { m_eid = eid; }
    // The type text ("" when the agent gave none).
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    // The node that holds the environment; the empty EID for a node.
    const QXLEID& getParentEID() const { return m_parent; }
    void setParentEID(const QXLEID& parent) { m_parent = parent; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    // The status pair: the state code and the transition under way (0: none).
    const QXLEnvStatus& getStatus() const { return m_status; }
    void setStatus(const QXLEnvStatus& status) { m_status = status; }
    // 0 when no alert is raised for the environment.
    int getAlertType() const { return m_alertType; }
    void setAlertType(int alert) { m_alertType = alert; }
    // The configuration (OS, addresses, a node's child types).
    const QXLEnvConfig& getConfig() const { return m_config; }
    void setConfig(const QXLEnvConfig& config) { m_config = config; }
    // The same configuration as a container's (its resource limits too).
    QXLVEnvConfig getVEConfig() const { return QXLVEnvConfig(m_config); }

    // At the current node: <eid>, <parent_eid> (not for the empty EID),
    // <name>, <type>, <status> (<state>, <transition>), <alert_type> and
    // <config> with the configuration's children (only when there is one).
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLEnv& env) const;
    };
    // The EID is required; a missing field reads as a fresh record has it.
    // The environment is replaced only when the whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLEnv& env) const;
    };

private:
    QXLEID m_eid;
    QXLEID m_parent;
    std::string m_type;
    std::string m_name;
    QXLEnvStatus m_status;
    int m_alertType;
    QXLEnvConfig m_config;
};

}  // namespace QXL
