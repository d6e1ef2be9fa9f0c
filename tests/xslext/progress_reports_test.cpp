// kp:report-progress and kp:report-progress-ex in real transformations
// against the stand-in agent served in process over the demo data, with
// the demo's environment cache attached: the records the operation log
// receives, what the running operator is told, the operation ids of the
// tasks of one request, operand descriptions taken once per transformation,
// and calls that must send nothing.
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>

#include "agent_family_fixture.h"
#include "env_cache.h"
#include "env_cache_writer.h"
#include "fixture.h"

namespace {

const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kUnknown[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7cee";
const char kHookNamespace[] = "urn:progress-reports-test";

// What t:hook() runs in the middle of a transformation.
std::function<void()>& hook() {
    static std::function<void()> f;
    return f;
}

extern "C" void runHook(xmlXPathParserContextPtr ctxt, int) {
    if (hook()) hook()();
    valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
}

// The progress records of the operation-log writes the operator sends.
class RecordingAccesser : public agent_test::ServiceAccesser {
public:
    using agent_test::ServiceAccesser::ServiceAccesser;
    bool send(QXL::QXLMessage* message, int timeout) override {
        std::unique_ptr<QXL::QXLMessageIterator> at(message->newIterator());
        if (at->seek(std::string("/data/op_log/put_ops")) == 0 && at->firstChild() == 0) {
            do {
                QXL::QXLRequestProgressData record;
                EXPECT_EQ(0, QXL::QXLRequestProgressData::Reader()(*at, record));
                logged.push_back(record);
            } while (at->nextSibling() == 0);
        }
        return ServiceAccesser::send(message, timeout);
    }
    std::vector<QXL::QXLRequestProgressData> logged;
};

// One call of the operator's progress report.
struct Reported {
    std::string id;  // of the message the iterator stands on
    QXL::QXLInfo info;
    int progress;
    int status;
    std::string name;
    QXL::QXLEIDList eids;
};

class ProgressReportTest : public qxcp_test::AgentFamilyTest {
protected:
    // The operator of a request whose message the test gives; it records
    // its progress reports.
    class TaskOperator : public RequestOperator {
    public:
        QXL::QXLMessage* getRequestMessage() override { return message.get(); }
        int reportProgress(QXL::QXLMessageIterator& it, const QXL::QXLInfo& info, int percent, int status,
                           const char* operation, const QXL::QXLEIDList* eids) override {
            Reported r{std::string(), info, percent, status, operation ? operation : "<null>", QXL::QXLEIDList()};
            it.getMessage()->getID(r.id);
            if (eids) r.eids = *eids;
            reported.push_back(r);
            return 0;
        }
        agent_test::Msg message;
        std::vector<Reported> reported;
    };

    void SetUp() override {
        AgentFamilyTest::SetUp();
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        for (const char* sub : {"/var", "/var/lib", "/var/lib/qxagent", "/var/qxcp", "/var/qxcp/ipc"})
            mkdir((dir.path() + sub).c_str(), 0755);
        writeCache(*agent.store);
        ASSERT_EQ(0, QXCPEnvCache::attach());
        task = new TaskOperator();
        task->setID("xslt");
        task->initAccesser(recording);
        const std::string conf = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths></qxcpcon>";
        agent_test::Msg parsed(new QXAXML());
        ASSERT_EQ(parsed->parse(conf.data(), static_cast<int>(conf.size()), 0), 0);
        task->setConfiguration(parsed.get());
        op = task;
        xsltRegisterExtModuleFunction(BAD_CAST "hook", BAD_CAST kHookNamespace, runHook);
    }
    void TearDown() override {
        hook() = nullptr;
        task.reset();
        QXCPEnvCache::detach();
        unsetenv("QXCP_ROOT");
        AgentFamilyTest::TearDown();
    }

    void writeCache(const qxagent::AgentStore& store) {
        std::string error;
        ASSERT_EQ(0, qxagent::writeEnvCache(store, dir.path() + "/var/lib/qxagent/qxagent.cache", &error)) << error;
    }
    // From now on the transformations run in a request with that id.
    void inRequest(const std::string& id) {
        task->message.reset(agent_test::parseXml("<packet type='2' id='" + id +
                                                 "'><data><xslt><process/></xslt></data></packet>"));
    }
    // `body` after $eids: ct102, the unknown EID and ct101, in that order.
    Result withEids(const std::string& body) {
        return run(std::string("<xsl:variable name='eids'><e>") + kCt102 + "</e><e>" + kUnknown + "</e><e>" +
                       kCt101 + "</e></xsl:variable>" + body,
                   std::string("xmlns:t='") + kHookNamespace + "'");
    }
    // The parameters of an info as "key=name/message" in their order.
    static std::string parameters(const QXL::QXLInfo& info) {
        std::string text;
        for (const auto& p : info.getParameters())
            text += (text.empty() ? "" : ",") + p.first + "=" + p.second.getName() + "/" + p.second.getMessage();
        return text;
    }
    static std::string eidsOf(const QXL::QXLEIDList& list) {
        std::string text;
        for (const QXL::QXLEID& eid : list.eids) text += (text.empty() ? "" : ",") + eid.toString();
        return text;
    }
    const std::vector<QXL::QXLRequestProgressData>& logged() const { return recording->logged; }

    boost::intrusive_ptr<RecordingAccesser> recording{new RecordingAccesser(*agent.service, "xslt")};
    boost::intrusive_ptr<TaskOperator> task;
};

TEST_F(ProgressReportTest, RecordOfAReport) {
    inRequest("req-1");
    Result r = value("count(kp:report-progress('Copying', 50.9, 1, 'backup'))");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("0", r.text);
    ASSERT_EQ(1u, logged().size());
    const QXL::QXLRequestProgressData& record = logged()[0];
    EXPECT_EQ("req-1", record.id);
    EXPECT_EQ("xslt.backup", record.operation);
    EXPECT_EQ("Copying", record.info.getMessage());
    EXPECT_EQ("", parameters(record.info));
    EXPECT_EQ(50, record.progress);
    EXPECT_EQ(1, record.status);
    EXPECT_TRUE(record.eids.eids.empty());

    // The operator reports the same progress of the request, under the task
    // name without its prefix.
    ASSERT_EQ(1u, task->reported.size());
    const Reported& reported = task->reported[0];
    EXPECT_EQ("req-1", reported.id);
    EXPECT_EQ("backup", reported.name);
    EXPECT_EQ(record.info, reported.info);
    EXPECT_EQ(50, reported.progress);
    EXPECT_EQ(1, reported.status);

    // The agent logged it.
    EXPECT_EQ(std::string::npos, r.errors.find("putOps")) << r.errors;
}

TEST_F(ProgressReportTest, ChildIdThenOperandsThenTheirParentOnce) {
    inRequest("req-2");
    Result r = withEids("<xsl:value-of select=\"count(kp:report-progress('x', 10, 2, 'backup', $eids, 'k1'))\"/>");
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(1u, logged().size());
    // The unknown EID is left out of the parameters, not of the record; the
    // two containers share their node, which comes once, after them.
    EXPECT_EQ(std::string("child_id=child_id/k1,operand=") + kCt101 + "/ct101,operand=" + kCt102 +
                  "/ct102,operand=" + kNode + "/node1",
              parameters(logged()[0].info));
    EXPECT_EQ(std::string(kCt101) + "," + kCt102 + "," + kUnknown, eidsOf(logged()[0].eids));
    ASSERT_EQ(1u, task->reported.size());
    EXPECT_EQ(logged()[0].info, task->reported[0].info);
    EXPECT_EQ(logged()[0].eids, task->reported[0].eids);

    // A node brings no parent; a single EID given as text counts too.
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {std::string("kp:report-progress('x', 10, 2, 'n', '") + kNode + "')",
         std::string("operand=") + kNode + "/node1"},
        {std::string("kp:report-progress('x', 10, 2, 'n', '") + kCt102 + "', '')",
         std::string("child_id=child_id/,operand=") + kCt102 + "/ct102,operand=" + kNode + "/node1"},
        {"kp:report-progress('x', 10, 2, 'n', 'not-a-guid')", ""},
    };
    for (const auto& c : cases) {
        recording->logged.clear();
        Result one = value("count(" + c.call + ")");
        ASSERT_TRUE(one.ok) << c.call << ": " << one.errors;
        ASSERT_EQ(1u, logged().size()) << c.call;
        EXPECT_EQ(c.expected, parameters(logged()[0].info)) << c.call;
    }

    // Without an environment cache the record keeps its EIDs, undescribed.
    QXCPEnvCache::detach();
    recording->logged.clear();
    Result none = withEids("<xsl:value-of select=\"count(kp:report-progress('x', 10, 2, 'backup', $eids))\"/>");
    ASSERT_TRUE(none.ok) << none.errors;
    ASSERT_EQ(1u, logged().size());
    EXPECT_EQ("", parameters(logged()[0].info));
    EXPECT_EQ(3u, logged()[0].eids.eids.size());
}

TEST_F(ProgressReportTest, OperandsAreDescribedOncePerTransformation) {
    // Midway the agent renames ct101 and learns the unknown EID.
    std::string error;
    std::unique_ptr<qxagent::AgentStore> changed = qxagent::AgentStore::open(":memory:", &error);
    ASSERT_TRUE(changed) << error;
    ASSERT_EQ(0, qxagent::loadFixtureText(*changed,
                                          std::string("<agent><node eid='") + kNode +
                                              "' name='node1' type='hn' status='6'><node eid='" + kCt101 +
                                              "' name='renamed' type='ct' status='6'/><node eid='" + kUnknown +
                                              "' name='ct199' type='ct' status='6'/></node></agent>",
                                          &error))
        << error;
    hook() = [&] {
        writeCache(*changed);
        EXPECT_EQ(0, QXCPEnvCache::attach());
    };
    const std::string report = "<xsl:value-of select=\"count(kp:report-progress('x', 10, 2, 'backup', $eids))\"/>";
    Result r = withEids(report + "<xsl:value-of select='count(t:hook())'/>" + report);
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(2u, logged().size());
    const std::string first = std::string("operand=") + kCt101 + "/ct101,operand=" + kCt102 + "/ct102,operand=" +
                              kNode + "/node1";
    EXPECT_EQ(first, parameters(logged()[0].info));
    // What was described stays as it was; what was unknown is looked up
    // again and found.
    EXPECT_EQ(std::string("operand=") + kCt101 + "/ct101,operand=" + kCt102 + "/ct102,operand=" + kUnknown +
                  "/ct199,operand=" + kNode + "/node1",
              parameters(logged()[1].info));

    // The next transformation describes them anew.
    hook() = nullptr;
    recording->logged.clear();
    Result next = withEids(report);
    ASSERT_TRUE(next.ok) << next.errors;
    ASSERT_EQ(1u, logged().size());
    EXPECT_EQ(std::string("operand=") + kCt101 + "/renamed,operand=" + kUnknown + "/ct199,operand=" + kNode +
                  "/node1",
              parameters(logged()[0].info));
}

TEST_F(ProgressReportTest, EachTaskOfARequestIsAnOperationOfItsOwn) {
    const std::string steps =
        "<xsl:value-of select=\"count(kp:report-progress('a', 0, 1, 'backup') | kp:report-progress('b', 0, 1, "
        "'restore') | kp:report-progress('c', 100, 4, 'backup'))\"/>";
    // XPath evaluates a union left to right, so the reports go in that order.
    inRequest("req-3");
    Result r = run(steps);
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(3u, logged().size());
    EXPECT_EQ("req-3", logged()[0].id);
    EXPECT_NE("req-3", logged()[1].id);
    EXPECT_FALSE(logged()[1].id.empty());
    EXPECT_EQ("req-3", logged()[2].id);
    // Both reports of each step name one operation.
    ASSERT_EQ(3u, task->reported.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(logged()[i].id, task->reported[i].id) << i;
        EXPECT_EQ(logged()[i].operation, "xslt." + task->reported[i].name) << i;
    }

    // Outside a request each task still gets an id of its own, which the
    // agent takes; the operator has no request to report on.
    task->message.reset();
    task->reported.clear();
    recording->logged.clear();
    Result outside = run(steps);
    ASSERT_TRUE(outside.ok) << outside.errors;
    EXPECT_EQ(std::string::npos, outside.errors.find("putOps")) << outside.errors;
    ASSERT_EQ(3u, logged().size());
    EXPECT_EQ(32u, logged()[0].id.size());
    EXPECT_NE(logged()[0].id, logged()[1].id);
    EXPECT_EQ(logged()[0].id, logged()[2].id);
    EXPECT_TRUE(task->reported.empty());
}

TEST_F(ProgressReportTest, ReportFromAnInfoTree) {
    inRequest("req-4");
    Result r = withEids(
        "<xsl:variable name='info'><message>Copying %1</message><name>backup.copy</name><translate>1</translate>"
        "<param><id>file</id><message>a.txt</message></param></xsl:variable>"
        "<xsl:value-of select=\"count(kp:report-progress-ex($info, 30, 2, 'backup', $eids, 'k2'))\"/>");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("0", r.text);
    ASSERT_EQ(1u, logged().size());
    const QXL::QXLInfo& info = logged()[0].info;
    EXPECT_EQ("Copying %1", info.getMessage());
    EXPECT_EQ("backup.copy", info.getName());
    EXPECT_TRUE(info.getFlag());
    EXPECT_EQ(std::string("child_id=child_id/k2,file=/a.txt,operand=") + kCt101 + "/ct101,operand=" + kCt102 +
                  "/ct102,operand=" + kNode + "/node1",
              parameters(info));
    EXPECT_EQ(30, logged()[0].progress);
    ASSERT_EQ(1u, task->reported.size());
    EXPECT_EQ(info, task->reported[0].info);

    // A tree the agent's reader refuses sends nothing; the page goes on.
    for (const char* tree : {"<param><message>no id</message></param>",
                             "<message>m</message><param><id>a</id><param><message>no id</message></param></param>"}) {
        recording->logged.clear();
        task->reported.clear();
        Result refused = run(std::string("<xsl:variable name='info'>") + tree +
                             "</xsl:variable>[<xsl:value-of select=\"count(kp:report-progress-ex($info, 1, 1, "
                             "'backup'))\"/>]");
        EXPECT_TRUE(refused.ok) << tree << ": " << refused.errors;
        EXPECT_EQ("[0]", refused.text) << tree;
        EXPECT_TRUE(logged().empty()) << tree;
        EXPECT_TRUE(task->reported.empty()) << tree;
    }
}

TEST_F(ProgressReportTest, RefusedCallsSendNothing) {
    inRequest("req-5");
    expectFailures({
        {"kp:report-progress('a', 1, 1)", "kp:report-progress() : invalid number of args 3"},
        {"kp:report-progress('a', 1, 1, 'n', '', '', 'x')", "kp:report-progress() : invalid number of args 7"},
        {"kp:report-progress-ex(/, 1, 1)", "kp:report-progress-ex() : invalid number of args 3"},
        {"kp:report-progress-ex(/, 1, 1, 'n', '', '', 'x')", "kp:report-progress-ex() : invalid number of args 7"},
        // The info of report-progress-ex is nodes.
        {"kp:report-progress-ex('text', 1, 1, 'n')", "Invalid operand"},
    });
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(task->reported.empty());
}

TEST_F(ProgressReportTest, AFailedLogWriteIsLoggedAndTheReportGoesOn) {
    inRequest("req-6");
    std::string error;
    ASSERT_EQ(0, agent.faults.add("error op_log/put_ops 500 log is full", &error)) << error;
    Result r = run("<xsl:value-of select=\"count(kp:report-progress('x', 20, 2, 'backup'))\"/>after");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("0after", r.text);
    EXPECT_NE(std::string::npos, r.errors.find("QXLOpLogAgent::putOps")) << r.errors;
    EXPECT_EQ(1u, logged().size());
    ASSERT_EQ(1u, task->reported.size());
    EXPECT_EQ(20, task->reported[0].progress);
}

}  // namespace
