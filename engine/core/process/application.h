// QXCPApplication: the one process-wide object of the engine. Each program
// initialises it once from the configuration file; afterwards every part
// reaches the current configuration, the agent's configuration, the builtin
// directory realm, the cache level and the profile flag through it. Forked
// operator processes inherit it as it stood at the fork.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "configuration.h"
#include "sdk/agent_configuration.h"
#include "sdk/connection_info.h"
#include "sdk/lock.h"
#include "sdk/realm_records.h"

namespace QXL {
class QXLOperatorPrototype;
}
template <class D>
class QXCPDocumentCachePrototypeT;
struct xmlDocumentTraits;
struct xslDocumentTraits;

class QXCPApplication {
public:
    typedef boost::shared_ptr<QXCPConfiguration> ConfigurationSP;

    // Start-up steps provided by the stylesheet engine: registration of the
    // extension module and set-up of the shared stylesheet cache. Each
    // answers 0 or -1; a step nobody provided counts as done.
    typedef int (*StartupStep)();
    static void setExtensionRegistration(StartupStep step);
    static void setSharedCacheSetup(StartupStep step);
    // The shared stylesheet cache's release, run by the daemon at shutdown
    // once every other process of it has ended.
    static void setSharedCacheRelease(StartupStep step);
    static int releaseSharedCache();

    static QXCPApplication& instance();

    // Called once by each program after option parsing and before any
    // operator is made. Log and cache level -1 take the file's values.
    int init(const std::string& path, int logLevel, int cacheLevel);

    void setConfiguration(const QXCPConfiguration& conf);
    ConfigurationSP getConfiguration();
    std::string getConfigPath();

    int setLogLevel(int level);
    int setCacheLevel(int level);
    int getCacheLevel();
    int setProfiling(bool on);
    bool isProfiling();

    void setQXLConfiguration(const QXL::QXLConfiguration& conf);
    QXL::QXLConfiguration getQXLConfiguration();
    QXL::QXLDirRealmSP getBuiltinRealm();

    // The agent connection of the configuration; a local agent's address is
    // its socket in the agent's installation directory. 0.
    int getConnectionInfo(QXL::QXLConnectionInfo& info);
    // Connects the operator to the agent (greeting, and log-on when the
    // agent is remote) and gives it the new accesser. 0, or -1 with the
    // operator's accesser untouched.
    int connect(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op);

    // The caches are implemented by the stylesheet engine, which lies above
    // the application: it installs its makers from a static initialiser and
    // the application's members only call them, so both keep their names
    // while nothing here depends on that engine. Without makers (a program
    // without the stylesheet engine) they answer an empty pointer.
    typedef boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xmlDocumentTraits>> (*XMLDocumentCacheMaker)(
        const std::string& directory);
    typedef boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xslDocumentTraits>> (*XSLDocumentCacheMaker)(
        const std::string& directory, const std::string& root);
    static void setDocumentCacheMakers(XMLDocumentCacheMaker xml, XSLDocumentCacheMaker xsl);

    // A new XML document cache over the directory, of the kind the cache
    // level in force asks for (1 checks file times, 2 does not, any other
    // level caches nothing).
    static boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xmlDocumentTraits>> createXMLDocumentCache(
        const std::string& directory);
    // A new stylesheet cache over the directory, by the same rule, whose
    // files are compiled under the stylesheet root `root` (empty: the root in
    // force when a file is compiled).
    static boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xslDocumentTraits>> createXSLDocumentCache(
        const std::string& directory, const std::string& root = std::string());

    QXCPApplication();
    ~QXCPApplication();
    QXCPApplication(const QXCPApplication&) = delete;
    QXCPApplication& operator=(const QXCPApplication&) = delete;

private:
    int m_cacheLevel;
    bool m_profile;
    std::string m_configPath;
    QXL::QXLDirRealmSP m_builtinRealm;
    ConfigurationSP m_configuration;
    QXL::QXLConfiguration m_agentConfiguration;
    QXL::QXLLock m_configurationLock;
    QXL::QXLLock m_agentConfigurationLock;
};

// The builtin directory realm named by an agent configuration, or empty.
QXL::QXLDirRealmSP get_builtin_realm(const QXL::QXLConfiguration& conf);
