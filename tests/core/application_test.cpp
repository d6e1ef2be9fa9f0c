/*
 * Takes the QXCPApplication singleton through start-up with small configuration files and checks
 * what it applies: cache level, log levels and files, profiling and the built-in realm. Each
 * init() call gets a file path, a log level and a cache level, where -1 leaves the level to the
 * file. The singleton and the three loggers are global, so their state passes from one test to the
 * next. The fixture therefore resets the hooks and log levels first, and a test that needs another
 * starting value sets it itself.
 */
#include <gtest/gtest.h>

#include <libxml/globals.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <string>

#include "application.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/realm_records.h"
#include "support/test_support.h"
#include "time_profile.h"
#include "protocol/xml_message.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kAuthm = QXL::elementId("authm");
constexpr int kSettings = QXL::elementId("settings");
constexpr int kRealms = QXL::elementId("realms");
constexpr int kRealm = QXL::elementId("realm");

using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

// Global because the hook is a plain function pointer and has nowhere else to keep its count.
// SetUp puts it back to zero.
int g_cacheSetups = 0;
int count_cache_setup() {
    ++g_cacheSetups;
    return 0;
}
// Stands in for either hook, shared cache setup or extension registration, to show that a -1 from
// it makes init() fail.
int fail_step() { return -1; }

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_cacheSetups = 0;
        QXCPApplication::setExtensionRegistration(nullptr);
        QXCPApplication::setSharedCacheSetup(&count_cache_setup);
        // Known starting levels, with the main log different from the other two, so a test can see
        // whether a level was changed or left alone.
        mainLog.level(10);
        agentLog.level(0);
        transformationLog.level(0);
    }
    // The log files opened by a test lie in dir, so they are closed here, before that member is
    // destroyed.
    void TearDown() override {
        QXCPApplication::setSharedCacheSetup(nullptr);
        agentLog.close();
        transformationLog.close();
    }
    // Adds the local connection, without which the parser refuses the file. The same file name is
    // used each time, so a later call replaces the earlier text.
    std::string write_conf(const std::string& body) {
        return dir.write("qxcpcon.conf", "<c><connection><local/></connection>" + body + "</c>");
    }
    TempDir dir;
};

TEST_F(ApplicationTest, CacheLevelZeroParsesOnceAndSetsUpNoSharedCache) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    std::string path = write_conf("<cache><level>2</level></cache><paths><xsl>/x</xsl></paths>");
    ASSERT_EQ(app.init(path, -1, 0), 0) << log.text();
    // The argument 0 beats the file's level 2: no shared cache is set up and the level stays 0.
    EXPECT_EQ(g_cacheSetups, 0);
    EXPECT_EQ(app.getCacheLevel(), 0);
    EXPECT_EQ(app.getConfigPath(), path);
    EXPECT_EQ(app.getConfiguration()->getPath("xsl"), "/x");
    EXPECT_TRUE(mainLog.flags() & QXCPLogger::HEADER);
}

TEST_F(ApplicationTest, CacheLevelFromTheFileStillSetsUpTheSharedCache) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    // -1 takes the file's level; a file without one leaves level 0, yet the
    // shared cache is set up because the argument was not 0.
    ASSERT_EQ(app.init(write_conf(""), -1, -1), 0) << log.text();
    EXPECT_EQ(g_cacheSetups, 1);
    EXPECT_EQ(app.getCacheLevel(), 0);

    ASSERT_EQ(app.init(write_conf("<cache><level>1</level></cache>"), -1, -1), 0);
    EXPECT_EQ(app.getCacheLevel(), 1);
    // An explicit level wins over the file: 2 as argument against 1 in the file gives 2.
    ASSERT_EQ(app.init(write_conf("<cache><level>1</level></cache>"), -1, 2), 0);
    EXPECT_EQ(app.getCacheLevel(), 2);

    QXCPApplication::setSharedCacheSetup(&fail_step);
    EXPECT_EQ(app.init(write_conf(""), -1, 1), -1);
}

TEST_F(ApplicationTest, LogLevelsFromArgumentOrFile) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    // With neither an argument nor a level in the file, the loggers keep what SetUp gave them.
    // Calling level(-1) only reads the level.
    ASSERT_EQ(app.init(write_conf(""), -1, 0), 0);
    EXPECT_EQ(mainLog.level(-1), 10);
    EXPECT_EQ(agentLog.level(-1), 0);

    // One level from the file goes to all the loggers. In the next call the argument 7 overrides
    // the file's 4.
    ASSERT_EQ(app.init(write_conf("<logging><level>4</level></logging>"), -1, 0), 0);
    EXPECT_EQ(mainLog.level(-1), 4);
    EXPECT_EQ(transformationLog.level(-1), 4);
    ASSERT_EQ(app.init(write_conf("<logging><level>4</level></logging>"), 7, 0), 0);
    EXPECT_EQ(agentLog.level(-1), 7);

    // Negative levels are refused with -1 and change nothing: the main log stays at 7.
    EXPECT_EQ(app.setLogLevel(-1), -1);
    EXPECT_EQ(mainLog.level(-1), 7);
    EXPECT_EQ(app.setCacheLevel(-3), -1);
}

TEST_F(ApplicationTest, IndentedOutputSwitchesOnAndStaysOn) {
    QXCPApplication& app = QXCPApplication::instance();
    // This is a libxml2 global that an earlier test may have switched on, so it is cleared first.
    // Level 1 leaves it at 0, level 2 sets it to 1, and going back to 1 does not clear it.
    xmlIndentTreeOutput = 0;
    app.setLogLevel(1);
    EXPECT_EQ(xmlIndentTreeOutput, 0);
    app.setLogLevel(2);
    EXPECT_EQ(xmlIndentTreeOutput, 1);
    app.setLogLevel(1);
    EXPECT_EQ(xmlIndentTreeOutput, 1);
}

TEST_F(ApplicationTest, FailuresKeepThePreviousConfiguration) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    ASSERT_EQ(app.init(write_conf("<paths><xsl>/before</xsl></paths>"), -1, 0), 0);

    EXPECT_EQ(app.init(dir.write("bad.conf", "<c>"), -1, 0), -1);
    EXPECT_EQ(app.getConfiguration()->getPath("xsl"), "/before");

    std::string logfile = dir.file("no/such/dir/agent.log");
    // The file parses, but its agent log can't be opened because the directory does not exist. The
    // new configuration must not be stored in that case either, so the path is still "/before".
    EXPECT_EQ(app.init(write_conf("<logging><qxagent>" + logfile + "</qxagent></logging>"), -1, 0), -1);
    EXPECT_NE(log.text().find("Failed to open logfile " + logfile), std::string::npos);
    EXPECT_EQ(app.getConfiguration()->getPath("xsl"), "/before");

    QXCPApplication::setExtensionRegistration(&fail_step);
    EXPECT_EQ(app.init(write_conf(""), -1, 0), -1);
    EXPECT_NE(log.text().find("Fail to register XSLT extensions"), std::string::npos);
    QXCPApplication::setExtensionRegistration(nullptr);
}

TEST_F(ApplicationTest, LogFilesAreOpenedAndProfilingFollowsTheFile) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    std::string agent = dir.file("agent.log"), trans = dir.file("trans.log");
    ASSERT_EQ(app.init(write_conf("<logging><qxagent>" + agent + "</qxagent><transformation>" + trans +
                                  "</transformation></logging><profile><time>true</time></profile>"),
                       -1, 0),
              0)
        << log.text();
    EXPECT_TRUE(agentLog.hasFile());
    EXPECT_TRUE(transformationLog.hasFile());
    EXPECT_TRUE(app.isProfiling());
    EXPECT_TRUE(qxcp_profiling_enabled());

    QXCPConfiguration next;
    // Uses setConfiguration() without init(): the profiling flag and log level follow the new
    // record, so a file without a profile element turns profiling off again.
    ASSERT_EQ(QXCPConfiguration::parse(write_conf("<logging><level>3</level></logging>"), next), 0);
    app.setConfiguration(next);
    EXPECT_FALSE(app.isProfiling());
    EXPECT_EQ(mainLog.level(-1), 3);
    EXPECT_EQ(app.getCacheLevel(), 0) << "the file's -1 is refused";
    // A reader keeps the record it took while a new one is stored.
    auto held = app.getConfiguration();
    app.setConfiguration(QXCPConfiguration());
    EXPECT_EQ(held->getLogLevel(), 3);
}

// An agent configuration message whose realm list holds the given realms.
QXL::QXLConfiguration agent_configuration(const QXL::QXLGUID& builtin,
                                          const std::vector<QXL::QXLRealmSP>& realms) {
    // newChild() moves the iterator into the element it creates, so the calls build
    // data/authm/settings/realms one inside the other. The built-in realm's id is written while
    // the iterator is still at settings.
    QXAXML* message = new QXAXML();
    message->create("packet");
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    it->newChild(kData);
    it->newChild(kAuthm);
    it->newChild(kSettings);
    it->putValue(builtin.toString(), "builtin_realm");
    it->newChild(kRealms);
    for (const QXL::QXLRealmSP& realm : realms) {
        it->newChild(kRealm);
        // A directory realm needs its own writer; the plain one takes only the base type, and the
        // test relies on the base DN coming back.
        if (auto dir = boost::dynamic_pointer_cast<QXL::QXLDirRealm>(realm))
            it->putObject(*dir, QXL::QXLDirRealm::Writer(), 0);
        else
            it->putObject(*realm, QXL::QXLRealm::Writer(), 0);
        // Steps back to realms, so the next realm becomes a sibling and is not nested in this one.
        it->seekParent();
    }
    return QXL::QXLConfiguration(message);
}

TEST_F(ApplicationTest, BuiltinRealmMustBeADirectoryRealm) {
    MainLogCapture log(dir);
    QXCPApplication& app = QXCPApplication::instance();
    // Holds only while nothing has given the singleton an agent configuration; this is the one
    // test here that does.
    EXPECT_FALSE(app.getBuiltinRealm());

    QXL::QXLGUID plainId, dirId;
    plainId.fromString("11111111-2222-3333-4444-555555555555");
    dirId.fromString("aaaaaaaa-2222-3333-4444-555555555555");
    auto plain = boost::make_shared<QXL::QXLRealm>();
    plain->setId(plainId);
    auto directory = boost::make_shared<QXL::QXLDirRealm>();
    directory->setId(dirId);
    directory->setBaseDN("dc=example");

    app.setQXLConfiguration(agent_configuration(dirId, {plain, directory}));
    ASSERT_TRUE(app.getBuiltinRealm()) << log.text();
    EXPECT_EQ(app.getBuiltinRealm()->getBaseDN(), "dc=example");
    EXPECT_TRUE(app.getQXLConfiguration().getMessage());

    // The id is found in the list, but it belongs to a plain realm, so the result is null and the
    // directory realm from the previous call is dropped.
    app.setQXLConfiguration(agent_configuration(plainId, {plain, directory}));
    EXPECT_FALSE(app.getBuiltinRealm());

    // A configuration without realms is logged and yields no realm.
    log.clear();
    QXAXML* empty = new QXAXML();
    empty->create("packet");
    app.setQXLConfiguration(QXL::QXLConfiguration(empty));
    EXPECT_FALSE(app.getBuiltinRealm());
    EXPECT_NE(log.text().find("QXLConfiguration::getBuiltinRealmId has failed."), std::string::npos);

    app.setQXLConfiguration(QXL::QXLConfiguration());
    EXPECT_FALSE(app.getBuiltinRealm());
}

}  // namespace
