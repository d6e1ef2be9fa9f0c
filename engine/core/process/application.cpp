/*
 * Keeps the process-wide state of the engine and brings it up. init runs the extension step,
 * routes the XML libraries' errors to the main log, parses the file, opens the logs and then puts
 * levels and configuration in force under m_configurationLock. Later readers get copies or shared
 * pointers taken under that lock. The agent's configuration and the builtin realm derived from it
 * have a lock of their own and are replaced together. The stylesheet engine is reached through
 * function pointers, and a missing one is tolerated.
 */
#include "application.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>

#include "agent_connect.h"
#include "document_cache_prototype.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "singleton_holder.h"
#include "time_profile.h"

namespace {
// These pointers are constant-initialised, which happens before any dynamic initialiser runs, so a
// hook installed from another file's static initialiser is not overwritten. They are read without
// a lock and should be set before threads start.
QXCPApplication::StartupStep g_registerExtensions = nullptr;
QXCPApplication::StartupStep g_setupSharedCache = nullptr;
QXCPApplication::StartupStep g_releaseSharedCache = nullptr;
QXCPApplication::XMLDocumentCacheMaker g_makeXMLDocumentCache = nullptr;
QXCPApplication::XSLDocumentCacheMaker g_makeXSLDocumentCache = nullptr;

constexpr int kData = QXL::elementId("data");
constexpr int kAuthm = QXL::elementId("authm");
constexpr int kSettings = QXL::elementId("settings");
constexpr int kRealms = QXL::elementId("realms");
constexpr int kRealm = QXL::elementId("realm");
}  // namespace

void QXCPApplication::setExtensionRegistration(StartupStep step) { g_registerExtensions = step; }
void QXCPApplication::setSharedCacheSetup(StartupStep step) { g_setupSharedCache = step; }
void QXCPApplication::setSharedCacheRelease(StartupStep step) { g_releaseSharedCache = step; }
int QXCPApplication::releaseSharedCache() { return g_releaseSharedCache ? g_releaseSharedCache() : 0; }

void QXCPApplication::setDocumentCacheMakers(XMLDocumentCacheMaker xml, XSLDocumentCacheMaker xsl) {
    g_makeXMLDocumentCache = xml;
    g_makeXSLDocumentCache = xsl;
}

boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xmlDocumentTraits>> QXCPApplication::createXMLDocumentCache(
    const std::string& directory) {
    if (!g_makeXMLDocumentCache) return nullptr;
    return g_makeXMLDocumentCache(directory);
}

boost::intrusive_ptr<QXCPDocumentCachePrototypeT<xslDocumentTraits>> QXCPApplication::createXSLDocumentCache(
    const std::string& directory, const std::string& root) {
    if (!g_makeXSLDocumentCache) return nullptr;
    return g_makeXSLDocumentCache(directory, root);
}

QXCPApplication& QXCPApplication::instance() { return QXCPSingletonHolder<QXCPApplication>::instance(); }

// An empty configuration is created at once, so getConfiguration returns a usable object even
// before init.
QXCPApplication::QXCPApplication()
    : m_cacheLevel(0), m_profile(false), m_configuration(new QXCPConfiguration()) {}

QXCPApplication::~QXCPApplication() {}

int QXCPApplication::init(const std::string& path, int logLevel, int cacheLevel) {
    // Runs before the error functions are redirected and before any state changes, so a failure
    // here leaves the application as constructed.
    if (g_registerExtensions && g_registerExtensions() != 0) {
        mainLog.error("Fail to register XSLT extensions");
        return -1;
    }
    // From here on libxml2's and libxslt's complaints (configuration syntax
    // errors among them) reach the main log.
    xmlSetGenericErrorFunc(&mainLog, log_xml_error);
    xsltSetGenericErrorFunc(&mainLog, log_xslt_error);

    // Parsed into a local object: if the file is unreadable or invalid, the configuration in force
    // stays.
    QXCPConfiguration conf;
    if (QXCPConfiguration::parse(path, conf) != 0) return -1;

    struct LogFile {
        QXCPLogger& log;
        const std::string& name;
    } files[] = {{mainLog, conf.getMainLogName()},
                 {agentLog, conf.getAgentLogName()},
                 {transformationLog, conf.getTransformationLogName()}};
    // The main log comes first, so a failure to open one of the other two is already reported in
    // the file named for it. An empty name leaves that logger as it is.
    for (const LogFile& f : files) {
        if (!f.name.empty() && f.log.open(f.name) != 0) {
            mainLog.error("Failed to open logfile %s", f.name.c_str());
            return -1;
        }
    }

    // The setters called below take this same lock again, so init relies on a lock that one thread
    // may hold more than once.
    QXL::QXLGuard guard(m_configurationLock);
    // An argument of 0 or more beats the file: -1 with a file level of 2 gives 2, while 0 gives 0.
    // If the file's value is negative too, the setter refuses it and the present level stays.
    setLogLevel(logLevel >= 0 ? logLevel : conf.getLogLevel());
    setCacheLevel(cacheLevel >= 0 ? cacheLevel : conf.getCacheLevel());
    setProfiling(conf.getProfile());
    mainLog.addFlags(QXCPLogger::HEADER);
    agentLog.addFlags(QXCPLogger::HEADER);
    transformationLog.addFlags(QXCPLogger::HEADER);
    m_configPath = path;
    install_fake_access_checker();

    if (cacheLevel != 0) {
        // Any value but 0, -1 included, asks for the shared stylesheet cache.
        int rc = g_setupSharedCache ? g_setupSharedCache() : 0;
        // The cache set-up switches libxml2's allocator; the configuration
        // document is parsed again so that it lives in the new heap.
        QXCPConfiguration again;
        // Should the second parse fail, for instance because the file has changed in between, the
        // result of the first one is used.
        if (QXCPConfiguration::parse(path, again) == 0)
            m_configuration.reset(new QXCPConfiguration(again));
        else
            m_configuration.reset(new QXCPConfiguration(conf));
        // The set-up result is looked at last: when it failed, init returns -1 although levels,
        // path and configuration are already in force.
        return rc == 0 ? 0 : -1;
    }
    m_configuration.reset(new QXCPConfiguration(conf));
    return 0;
}

// Replaces the configuration at run time. Unlike init it opens no log files, keeps the stored path
// and takes the levels from conf alone. Callers that still hold the former shared pointer go on
// using the former object.
void QXCPApplication::setConfiguration(const QXCPConfiguration& conf) {
    QXL::QXLGuard guard(m_configurationLock);
    setLogLevel(conf.getLogLevel());
    setCacheLevel(conf.getCacheLevel());
    setProfiling(conf.getProfile());
    m_configuration.reset(new QXCPConfiguration(conf));
}

QXCPApplication::ConfigurationSP QXCPApplication::getConfiguration() {
    // The lock covers the copying of the shared pointer; the caller may then read the object
    // without it.
    QXL::QXLGuard guard(m_configurationLock);
    return m_configuration;
}

std::string QXCPApplication::getConfigPath() {
    QXL::QXLGuard guard(m_configurationLock);
    return m_configPath;
}

int QXCPApplication::setLogLevel(int level) {
    // A negative level means "not given" and changes nothing, which is what init and
    // setConfiguration rely on when the file names none.
    if (level < 0) return -1;
    mainLog.level(level);
    agentLog.level(level);
    transformationLog.level(level);
    // Dumps are read by people from level 2 on: indent them.
    if (level > 1) xmlIndentTreeOutput = 1;
    return 0;
}

int QXCPApplication::setCacheLevel(int level) {
    // Refused for the same reason as a negative log level; the constructor's 0 stays in force if
    // no level was ever given.
    if (level < 0) return -1;
    QXL::QXLGuard guard(m_configurationLock);
    m_cacheLevel = level;
    return 0;
}

int QXCPApplication::getCacheLevel() {
    QXL::QXLGuard guard(m_configurationLock);
    return m_cacheLevel;
}

int QXCPApplication::setProfiling(bool on) {
    QXL::QXLGuard guard(m_configurationLock);
    m_profile = on;
    // Switched under the same lock as m_profile, so the member and the profiler's own flag change
    // together.
    qxcp_set_profiling_enabled(on);
    return 0;
}

bool QXCPApplication::isProfiling() {
    QXL::QXLGuard guard(m_configurationLock);
    return m_profile;
}

void QXCPApplication::setQXLConfiguration(const QXL::QXLConfiguration& conf) {
    // The realm is looked up before the lock is taken, so readers are not held up by the search.
    // An empty result replaces the former realm as well.
    QXL::QXLDirRealmSP realm = get_builtin_realm(conf);
    QXL::QXLGuard guard(m_agentConfigurationLock);
    // Both members change under one lock and so belong together. A caller that fetches them with
    // two getter calls may still meet an update in between.
    m_agentConfiguration = conf;
    m_builtinRealm = realm;
}

QXL::QXLConfiguration QXCPApplication::getQXLConfiguration() {
    QXL::QXLGuard guard(m_agentConfigurationLock);
    return m_agentConfiguration;
}

QXL::QXLDirRealmSP QXCPApplication::getBuiltinRealm() {
    QXL::QXLGuard guard(m_agentConfigurationLock);
    return m_builtinRealm;
}

// Finds the realm whose id the agent configuration names as builtin. A configuration without a
// message gives an empty result silently; failed calls give an empty result and a log entry.
QXL::QXLDirRealmSP get_builtin_realm(const QXL::QXLConfiguration& conf) {
    QXL::QXLDirRealmSP result;
    if (!conf.getMessage()) return result;

    QXL::QXLGUID realmId;
    if (conf.getBuiltinRealmID(realmId) != 0) {
        QXCP_LOG_LOCATED("QXLConfiguration::getBuiltinRealmId has failed.");
        return result;
    }
    std::unique_ptr<const QXL::QXLMessageIterator> it(
        static_cast<const QXL::QXLMessage*>(conf.getMessage().get())->newIterator());
    if (!it) {
        QXCP_LOG_LOCATED("m_agent.getMessage()->newIterator() has failed.");
        return result;
    }
    // Each seek goes on from where the previous one ended, so the three steps lead down to
    // data/authm/settings.
    if (it->seek(kData) != 0 || it->seek(kAuthm) != 0 || it->seek(kSettings) != 0) {
        QXCP_LOG_LOCATED("p->seek has failed.");
        return result;
    }
    QXL::QXLRealmList realms;
    QXL::QXLReaderDerivedList<int, QXL::QXLRealm, QXL::QXLRealm, QXL::QXLReaderListDataT> reader(kRealm, 1, true);
    if (it->getObject(realms, reader, kRealms) != 0) {
        QXCP_LOG_LOCATED("p->getObject has failed.");
        return result;
    }
    for (const auto& realm : realms) {
        if (realm && realm->getId() == realmId) {
            // The first realm with the right id decides. If it is not a directory realm, the cast
            // gives an empty pointer and the search does not go on.
            return boost::dynamic_pointer_cast<QXL::QXLDirRealm>(realm);
        }
    }
    return result;
}
