// The director's configuration side: per-pool settings, the
// "configuration" command (400, 407, atomic rewrite, refused from a web
// client), stylesheet preloading, the progress-log interceptor and the
// agent's configuration events.
#include <dirent.h>
#include <sys/stat.h>

#include "director_fixture.h"
#include "protocol/xml_message.h"

namespace director_test {
namespace {

// Drives a real director through its configuration paths and checks the result from outside. A
// document gets in through setConfiguration() and reconfigure(), through the command sent by an
// echo worker, or through an event from the fake servconn. The tests then read the file, the
// application's and the director's documents, and ask the forked pools which color they hold,
// since a worker's memory can't be read from here. The preload tests look at what the in-process
// xslt recorder was sent instead. Answers are looked up by id in all that a client has received,
// so an id must not be used twice in a test.
class DirectorConfigurationTest : public DirectorFixture {
protected:
    // The "color" setting the pool's worker holds now.
    std::string colorOf(WebClient& c, const std::string& pool) {
        // The counter is shared with configureFromPool(), so ids run "color1", "conf2", "color3".
        // With a repeated id answer() would find the older reply at once and report the color from
        // before the change.
        const std::string id = "color" + std::to_string(++m_requests);
        request(c, pool, "<echo/>", id);
        const QXLMessage* reply = answer(c, id);
        return reply ? valueAt(*reply, "/data/" + pool + "/color") : "<no answer>";
    }

    // Sends the configuration command from a worker of the "echo" pool;
    // the worker's answer (ok, code, message).
    const QXLMessage* configureFromPool(WebClient& c, const std::string& document) {
        const std::string id = "conf" + std::to_string(++m_requests);
        QXLMessage* m = parseXml("<packet><data><echo><configure/></echo></data></packet>");
        std::unique_ptr<QXLMessageIterator> it(m->newIterator());
        // The document is set as a value and not pasted into the XML above, so markup, and even
        // the malformed text of the refusal test, reaches the worker as it is.
        it->putValue(document, std::string("/data/echo/configure/document"));
        it.reset();
        m->setTarget("echo");
        m->setOrigin(c.name);
        m->setID(id);
        m->setType(QXL_TYPE_WANT_REPLY);
        EXPECT_EQ(c.pipe->sendMessage(m), 0);
        // The reply stays owned by the client's log. It is null if nothing arrives in ten seconds,
        // so callers assert on it before reading.
        return answer(c, id);
    }

    // Looks for the prefix "qxcp_config." in the directory of the configuration file. A directory
    // that can't be opened also gives an empty list.
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        if (DIR* d = opendir((root.path() + "/etc/qxcp").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("qxcp_config.", 0) == 0) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    int m_requests = 0;
};

// Each pool's result differs from the starting one: echo goes from red to blue by its own child,
// solo from grey to green by the default. A pool that merely kept its old settings would be
// noticed.
const char kBlue[] =
    "<qxcpcon><connection><local/></connection>"
    "<operators><default_pool><color>green</color></default_pool><echo><color>blue</color></echo></operators>"
    "</qxcpcon>";

TEST_F(DirectorConfigurationTest, PoolsGetTheirOwnChildElseDefaultElseKeepWhatTheyHave) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    EXPECT_EQ(colorOf(c, "echo"), "red");
    EXPECT_EQ(colorOf(c, "solo"), "grey");

    auto_destroy<QXLMessage> noDefault(parseXml(
        "<qxcpcon><operators><echo><color>blue</color></echo></operators></qxcpcon>"));
    director->setConfiguration(noDefault.get());
    // Emptied so that the "cit->seek " looked for below can only come from the next reconfigure().
    log->clear();
    EXPECT_EQ(director->reconfigure(), 0);
    EXPECT_EQ(colorOf(c, "echo"), "blue");
    EXPECT_EQ(colorOf(c, "solo"), "grey");  // skipped
    EXPECT_NE(log->text().find("cit->seek "), std::string::npos);

    // Without an operators section reconfigure() fails as a whole, and echo keeps the blue of the
    // step before, not the red it started with.
    auto_destroy<QXLMessage> noOperators(parseXml("<qxcpcon><cache/></qxcpcon>"));
    director->setConfiguration(noOperators.get());
    EXPECT_EQ(director->reconfigure(), -1);
    EXPECT_EQ(colorOf(c, "echo"), "blue");
}

// The configuration file as people write it: indented, with comments.
TEST_F(DirectorConfigurationTest, PoolSettingsFromAnIndentedFile) {
    ASSERT_EQ(start(), 0);
    const std::string text =
        "<qxcpcon>\n  <operators>\n    <!-- every pool -->\n    <default_pool>\n"
        "      <color>green</color>\n    </default_pool>\n  </operators>\n</qxcpcon>\n";
    auto_destroy<QXLMessage> file(new QXAXML());
    // The length counts the terminating zero that c_str() supplies.
    ASSERT_EQ(file->parse(text.c_str(), static_cast<int>(text.size()) + 1, 0), 0);
    director->setConfiguration(file.get());
    auto_destroy<QXLMessage> settings(director->buildPoolSettings("echo"));
    ASSERT_NE(settings.get(), nullptr);
    // The settings sit under the director's own id. Echo::echo() reads the same path in the
    // worker, with "qxcpd" as the id. The indentation and the XML comment ahead of default_pool
    // must not hide it.
    EXPECT_EQ(valueAt(*settings, "/data/" + director->getID() + "/configuration/color"), "green");
}

TEST_F(DirectorConfigurationTest, CommandRewritesTheFileAtomicallyAndAppliesIt) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    struct stat before;
    ASSERT_EQ(stat(configPath.c_str(), &before), 0);

    const QXLMessage* reply = configureFromPool(c, kBlue);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(intAt(*reply, "/data/echo/ok"), 1) << valueAt(*reply, "/data/echo/message");

    // A new file took the old one's place in one rename; nothing is left
    // beside it.
    struct stat after;
    ASSERT_EQ(stat(configPath.c_str(), &after), 0);
    // Writing into the existing file would keep its inode number. A file made while the old one
    // still exists has to get another.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_TRUE(temporaryFiles().empty());
    QXCPConfiguration written;
    ASSERT_EQ(QXCPConfiguration::parse(configPath, written), 0);
    EXPECT_EQ(valueAt(*written.getMessage(), "/operators/echo/color"), "blue");
    // The application, the director and the pools have it.
    EXPECT_EQ(valueAt(*QXCPApplication::instance().getConfiguration()->getMessage(), "/operators/echo/color"), "blue");
    EXPECT_EQ(valueAt(*director->getConfiguration(), "/operators/echo/color"), "blue");
    EXPECT_EQ(colorOf(c, "echo"), "blue");
    EXPECT_EQ(colorOf(c, "solo"), "green");
}

// Documents the command refuses with 400: nothing changes anywhere.
TEST_F(DirectorConfigurationTest, RefusedDocumentsKeepTheOldConfiguration) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    const std::string original = qxcp_test::read_file(configPath);
    // The second document carries blue, so applying it even in part would show up as a color other
    // than red. The first can't be parsed, and the third has a connection but no operators.
    const char* documents[] = {
        "this is not xml <",
        "<qxcpcon><operators><echo><color>blue</color></echo></operators></qxcpcon>",  // no connection
        "<qxcpcon><connection><local/></connection><cache/></qxcpcon>",                // no operators
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const QXLMessage* reply = configureFromPool(c, document);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(intAt(*reply, "/data/echo/ok"), 0);
        EXPECT_EQ(intAt(*reply, "/data/echo/code"), 400);
        EXPECT_EQ(qxcp_test::read_file(configPath), original);
        EXPECT_EQ(valueAt(*director->getConfiguration(), "/operators/echo/color"), "red");
        EXPECT_EQ(colorOf(c, "echo"), "red");
        EXPECT_EQ(colorOf(c, "solo"), "grey");
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(DirectorConfigurationTest, UnwritableFileAnswers407AndRestores) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    // The rename over a directory fails.
    ASSERT_EQ(unlink(configPath.c_str()), 0);
    // A directory in the file's place makes rename() fail even for root, whom file permissions
    // would not stop. It is put there after start(), when the configuration has already been read.
    ASSERT_EQ(mkdir(configPath.c_str(), 0700), 0);
    const QXLMessage* reply = configureFromPool(c, kBlue);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(intAt(*reply, "/data/echo/code"), 407);
    EXPECT_EQ(valueAt(*reply, "/data/echo/message"),
              "cannot write configuration file " + configPath + ": Is a directory");
    EXPECT_NE(log->text().find("rename error is Is a directory."), std::string::npos);
    EXPECT_TRUE(temporaryFiles().empty());
    // Both copies must still be the old document, the director's here and the application's on the
    // next line. A command that fails at the file may not leave them changed.
    EXPECT_EQ(valueAt(*director->getConfiguration(), "/operators/echo/color"), "red");
    EXPECT_EQ(valueAt(*QXCPApplication::instance().getConfiguration()->getMessage(), "/operators/echo/color"), "red");
    EXPECT_EQ(colorOf(c, "echo"), "red");
}

TEST_F(DirectorConfigurationTest, WebClientMayNotSendTheCommand) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    const std::string original = qxcp_test::read_file(configPath);
    std::string encoded;
    {
        auto_destroy<QXLMessage> scratch(parseXml("<packet/>"));
        std::unique_ptr<QXLMessageIterator> it(scratch->newIterator());
        // Writing with putValueBase64() and reading back with plain getValue() yields the encoded
        // text. request() pastes its command into XML, where the tags of kBlue would become
        // elements.
        it->putValueBase64(std::string(kBlue), std::string("v"));
        it->getValue(encoded, std::string("v"));
    }
    // Addressed the way the page function does, and to the director itself.
    int n = 0;
    for (const char* target : {"system", "qxcpd"}) {
        SCOPED_TRACE(target);
        const std::string id = "w" + std::to_string(++n);
        request(c, target, "<configuration>" + encoded + "</configuration>", id);
        const QXLMessage* reply = answer(c, id);
        ASSERT_NE(reply, nullptr);
        // A malformed document gets 400 as well, so only the message shows that the sender was the
        // reason.
        EXPECT_EQ(intAt(*reply, "/data/qxcpd/error/code"), 400);
        EXPECT_EQ(valueAt(*reply, "/data/qxcpd/error/message"),
                  "invalid request: configuration is not accepted from a web-server client");
    }
    EXPECT_EQ(qxcp_test::read_file(configPath), original);
    EXPECT_EQ(colorOf(c, "echo"), "red");
}

TEST_F(DirectorConfigurationTest, ProgressOfLocalOperatorsBecomesOperationLogEntries) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    request(c, "echo", "<progress><id>op-7</id></progress>", "p1");
    ASSERT_NE(answer(c, "p1"), nullptr);
    auto isOpLog = [](const QXLMessage& m) { return m.getTarget() == "op_log"; };
    // The worker's answer and the log entry travel separately, so having the answer does not mean
    // that servconn has been sent the entry yet.
    ASSERT_TRUE(pumpUntil([&] { return g_servconn.received.find(isOpLog) != nullptr; }));
    const QXLMessage* putOps = g_servconn.received.find(isOpLog);
    EXPECT_EQ(idOf(*putOps), "op-7");
    EXPECT_EQ(putOps->getOrigin(), "qxcpd");
    EXPECT_EQ(valueAt(*putOps, "/data/op_log/put_ops/progress/operation"), "xslt.backup");
    EXPECT_EQ(valueAt(*putOps, "/data/op_log/put_ops/progress/percent"), "50");

    // Progress that is not a local operator's, or that holds nothing, is
    // dropped by the subscriber.
    auto subscriber = director->getSubscribers().find("qxaprogress");
    ASSERT_NE(subscriber, director->getSubscribers().end());
    QXLMessage* foreign = parseXml("<packet><data><progress><percent>1</percent></progress></data></packet>");
    foreign->setOrigin("qxaclient1");
    foreign->setID("op-8");
    EXPECT_FALSE(subscriber->second->send(foreign, -1));
    // The origin is a local operator this time, which leaves the absent progress element as the
    // only reason to drop it.
    QXLMessage* empty = parseXml("<packet><data/></packet>");
    empty->setOrigin("xslt");
    empty->setID("op-9");
    EXPECT_FALSE(subscriber->second->send(empty, -1));
    // Gives a wrongly forwarded entry time to arrive; the count must stay at the one entry for
    // op-7.
    pumpFor(200);
    EXPECT_EQ(g_servconn.received.count(isOpLog), 1u);
}

TEST_F(DirectorConfigurationTest, AgentConfigurationIsStoredAndPoolsAreReconfigured) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    // A new document that only the event's reconfigure hands to the pools.
    auto_destroy<QXLMessage> green(parseXml(kBlue));
    director->setConfiguration(green.get());
    // Still red: setConfiguration() replaces the director's document but hands nothing to the
    // workers until a reconfigure.
    EXPECT_EQ(colorOf(c, "echo"), "red");

    QXLMessage* event = parseXml(
        "<packet><data><config><authm><settings><builtin_realm>x</builtin_realm></settings></authm></config>"
        "</data></packet>");
    event->setTarget("qxaconfig");
    event->setOrigin("servconn");
    FakeServconn::current()->post(event, -1);
    ASSERT_TRUE(pumpUntil([] { return QXCPApplication::instance().getQXLConfiguration().getMessage() != nullptr; }));
    // The event had authm below "config"; the stored document has it directly under "data".
    EXPECT_EQ(valueAt(*QXCPApplication::instance().getQXLConfiguration().getMessage(),
                      "/data/authm/settings/builtin_realm"),
              "x");
    EXPECT_EQ(colorOf(c, "echo"), "blue");
}

class DirectorPreloadTest : public DirectorFixture {
protected:
    // SetUp() calls this while "cache" is still empty, so the first file has no cache section. A
    // test that wants one sets "cache", writes the file again and repeats the application's
    // init().
    std::string configurationText() const override {
        return std::string("<qxcpcon><connection><local/></connection>") + cache +
               "<operators><default_pool/></operators></qxcpcon>";
    }
    std::string cache;
};

TEST_F(DirectorPreloadTest, CompileRequestListsThePreloadsInOrder) {
    // The file's level counts, not the application's (cache level 0 here).
    cache = "<cache><level>2</level><preload>a.xsl</preload><preload>b/c.xsl</preload>"
            "<preload>d.xsl</preload></cache>";
    qxcp_test::write_file(configPath, configurationText());
    ASSERT_EQ(QXCPApplication::instance().init(configPath, -1, 0), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(pumpUntil([] { return !g_xslt.messages.empty(); }));
    // Keeps the loop going after the first message, so that a request sent per stylesheet would
    // break the count of one below.
    pumpFor(100);
    ASSERT_EQ(g_xslt.messages.size(), 1u);
    const QXLMessage& preload = *g_xslt.messages[0];
    EXPECT_EQ(preload.getTarget(), "xslt");
    EXPECT_EQ(preload.getOrigin(), "unknown");
    EXPECT_FALSE(idOf(preload).empty());
    EXPECT_TRUE(typeOf(preload) & QXL_TYPE_WANT_REPLY);
    std::vector<std::string> paths;
    std::unique_ptr<const QXLMessageIterator> it(preload.newIterator());
    // One "compile" command a stylesheet, all under one "xslt".
    ASSERT_EQ(it->seek(std::string("/data/xslt")), 0);
    ASSERT_EQ(it->firstChild(std::string("compile")), 0);
    do {
        std::string path;
        it->getValue(path, std::string("stylesheet/path"));
        paths.push_back(path);
    } while (it->nextSibling(std::string("compile")) == 0);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.xsl", "b/c.xsl", "d.xsl"}));
}

TEST_F(DirectorPreloadTest, NothingIsSentWithoutLevelOrPreloads) {
    const char* caches[] = {"<cache><level>0</level><preload>a.xsl</preload></cache>",
                            "<cache><level>1</level></cache>", "<cache><preload>a.xsl</preload></cache>", ""};
    for (const char* text : caches) {
        SCOPED_TRACE(text);
        cache = text;
        auto_destroy<QXLMessage> document(parseXml(configurationText()));
        director->setConfiguration(document.get());
        const bool complete = cache.find("<level>") != std::string::npos;
        // A level is what makes the section complete: level 0 with a preload and level 1 without
        // one both return 0, while a preload without a level, or no section, returns -1.
        EXPECT_EQ(director->preloadStylesheets(), complete ? 0 : -1);
    }
    ASSERT_EQ(start(), 0);  // the file has no cache section
    pumpFor(200);
    EXPECT_TRUE(g_xslt.messages.empty());
}

}  // namespace
}  // namespace director_test
