// QXCPConfiguration: the parsed configuration file. A plain value: the
// application keeps the current one behind a shared pointer and replaces it
// whole. Copies share the parsed document.
#pragma once

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "sdk/connection_info.h"
#include "sdk/message.h"

class QXCPConfiguration {
public:
    typedef std::map<std::string, std::string> Paths;

    QXCPConfiguration();

    // Reads and parses a configuration file. 0 or -1 (logged).
    static int parse(const std::string& path, QXCPConfiguration& conf);
    // Parses an already parsed document; the caller keeps the message, the
    // record stores its own copy. 0 or -1 (logged).
    static int parse(QXL::QXLMessage& message, QXCPConfiguration& conf);

    int getLogLevel() const { return m_logLevel; }
    int getCacheLevel() const { return m_cacheLevel; }
    bool getProfile() const { return m_profile; }
    const std::string& getAgentLogName() const { return m_agentLog; }
    const std::string& getMainLogName() const { return m_mainLog; }
    const std::string& getTransformationLogName() const { return m_transformationLog; }
    const QXL::QXLConnectionInfo& getConnectionInfo() const { return m_connection; }
    boost::shared_ptr<QXL::QXLMessage> getMessage() const { return m_document; }
    // The directory of that name from "/paths", "" when none.
    std::string getPath(const std::string& name) const;
    const Paths& getPaths() const { return m_paths; }

private:
    int m_logLevel;
    int m_cacheLevel;
    bool m_profile;
    std::string m_agentLog;
    std::string m_mainLog;
    std::string m_transformationLog;
    Paths m_paths;
    boost::shared_ptr<QXL::QXLMessage> m_document;
    QXL::QXLConnectionInfo m_connection;
};

// Reads the "connection" section into `info`; `info` changes only on
// success. 0 or -1 (logged).
int parse_peer(QXL::QXLMessage& configuration, QXL::QXLConnectionInfo& info);

// A pool's settings (the children of its element of "operators", under
// "/data/qxcpd/configuration") come with copies of these top-level
// sections under kPoolSectionsPath, so that an operator reading one of
// them takes it anew whenever its pool takes new settings (a reload).
extern const char* const kPoolSections[];  // ends with null
extern const char kPoolSectionsPath[];      // "/data/qxcpd/document"
