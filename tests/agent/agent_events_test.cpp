// What the agent pushes to its subscribers: the progress it logs (once per
// new report), the status of the containers it starts and stops (with the
// store and the environment cache changed first), and the typed events of
// the test control. Each kind goes to the subscribers of its own name only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "env_cache.h"
#include "env_cache_writer.h"
#include "qxl/root_path.h"
#include "sdk/event_data.h"
#include "support/test_support.h"

namespace {

using namespace agent_test;

// Drives an agent with requests and inspects what it would push to other connections. Subscribed
// registers one listener for events and one for request progress, then sends requests from a third
// connection, so a delivery to the wrong listener shows in its connection id. A request's replies
// and pushes come back as one outcome, which Served owns and frees, and recordsIn() turns a pushed
// message back into copied records. StartStop adds an environment cache under a temporary root and
// compares it with the store after each command. EventControl makes the agent push events built to
// order.
const char kNode1[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
// Stopped when the demo data is loaded: starting it below counts as a change and is pushed.
const char kCt103[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";
// Well formed but absent from the demo data, so it is answered differently from an id that cannot
// be parsed.
const char kUnknown[] = "99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09";

// The connections that listen: one to agent events, one to request progress.
const char kEventsListener[] = "events";
const char kProgressListener[] = "progress";

std::string demoFixture() { return qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml"); }

// What one request made the agent send; freed with it.
struct Served {
    // The outcome holds raw message pointers, and from here on this object is the one that frees
    // them. Whoever passes an outcome in must not destroy it as well.
    explicit Served(qxagent::Outcome outcome) : outcome(outcome) {}
    ~Served() { qxagent::destroyAll(outcome); }
    // A copy would hold the same pointers, and both destructors would free them.
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    // "ok", the error code, or what else came back.
    std::string answer() const {
        // A request is expected to have exactly one reply; another number is returned as text, so
        // a failed comparison shows the count.
        if (outcome.replies.size() != 1) return "<" + std::to_string(outcome.replies.size()) + " replies>";
        const QXL::QXLMessage* reply = outcome.replies[0];
        if (has(reply, "/data/error")) return valueAt(reply, "/data/error/code");
        // Anything that is neither an error nor an ok is returned as its full XML, which puts the
        // unexpected reply into the failure message.
        return textOf(reply).find("<ok") != std::string::npos ? "ok" : textOf(reply);
    }
    const std::vector<qxagent::Delivery>& pushes() const { return outcome.pushes; }

    qxagent::Outcome outcome;
};

// The records under a pushed message's "data", each read back with the
// record's own reader.
template <class Record>
std::vector<Record> recordsIn(const QXL::QXLMessage* message) {
    // The record type supplies both the element name (eventTag) and the Reader. The records are
    // copies, so they stay usable after the message has been freed.
    std::vector<Record> records;
    std::unique_ptr<const QXL::QXLMessageIterator> it(message->newIterator());
    EXPECT_EQ(0, it->seek(std::string("/data")));
    // No record gives an empty vector without failing here; the callers check the size they
    // expect.
    if (it->firstChild(Record::eventTag) != 0) return records;
    do {
        Record record;
        // Creates a temporary Reader and calls it on the element the iterator stands on. The loop
        // then goes on from that same element.
        EXPECT_EQ(0, typename Record::Reader()(*it, record));
        records.push_back(record);
    } while (it->nextSibling(Record::eventTag) == 0);
    return records;
}

// The class of an event's data, as a consumer tells it: by the object's
// class, whatever the category says.
std::string dataClass(const QXL::QXLEvent& event) {
    // An event may come without data, and casting a null pointer gives null, so this test keeps
    // "none" apart from "unknown".
    if (!event.data) return "none";
    if (boost::dynamic_pointer_cast<QXL::QXLEnvStatusEvent>(event.data)) return "env_status";
    if (boost::dynamic_pointer_cast<QXL::QXLEnvConfigEvent>(event.data)) return "env_config";
    if (boost::dynamic_pointer_cast<QXL::QXLResourceAlertData>(event.data)) return "resource_alert";
    if (boost::dynamic_pointer_cast<QXL::QXLServerGroupAlertData>(event.data)) return "server_group_alert";
    return "unknown";
}

// An agent with one listener to each name.
class Subscribed : public ::testing::Test {
protected:
    explicit Subscribed(const std::string& fixture = kSmallFixture) : agent(fixture) {
        // A subscription belongs to the connection it arrives on, which is why each of the two is
        // sent from its own listener.
        agent.tell(request("<system><subscribe><name>" + std::string(QXL::QXLEvent::subscriptionName) +
                           "</name></subscribe></system>"),
                   kEventsListener);
        agent.tell(request("<system><subscribe><name>" + std::string(QXL::QXLRequestProgressData::subscriptionName) +
                           "</name></subscribe></system>"),
                   kProgressListener);
    }
    // Returns the pushes along with the replies, and the caller has to free both, normally by
    // wrapping the outcome in Served. The sender "conn1" subscribes to nothing.
    qxagent::Outcome serve(const std::string& xml) { return agent.service->serve(parseXml(xml), "conn1"); }
    qxagent::Outcome putOps(const std::string& records) {
        return serve(request("<op_log><put_ops>" + records + "</put_ops></op_log>"));
    }

    Agent agent;
};

class ProgressPushes : public Subscribed {};

TEST_F(ProgressPushes, EachLoggedReportIsPushedOnceInOneEventToProgressListenersOnly) {
    const std::string copying = "<progress><id>op-1</id><operation>xslt.backup</operation>"
                                "<info><message>copying</message></info><progress>10</progress><status>2</status>"
                                "</progress>";
    // Three reports in one request: op-1 twice with the same content, then op-2. The repeat is
    // dropped, so two records are expected, both in a single message.
    Served first(putOps(copying + copying +
                        "<progress><id>op-2</id><operation>xslt.restore</operation><status>1</status></progress>"));
    ASSERT_EQ("ok", first.answer());
    ASSERT_EQ(1u, first.pushes().size());
    EXPECT_EQ(kProgressListener, first.pushes()[0].connectionId);
    // The message is addressed to the name subscribed to; the connection to send it on is kept
    // beside it in the delivery.
    EXPECT_EQ(QXL::QXLRequestProgressData::subscriptionName, first.pushes()[0].message->getTarget());
    std::vector<QXL::QXLRequestProgressData> pushed =
        recordsIn<QXL::QXLRequestProgressData>(first.pushes()[0].message);
    ASSERT_EQ(2u, pushed.size());
    EXPECT_EQ("op-1", pushed[0].id);
    EXPECT_EQ("xslt.backup", pushed[0].operation);
    EXPECT_EQ("copying", pushed[0].info.getMessage());
    EXPECT_EQ(10, pushed[0].progress);
    EXPECT_EQ(2, pushed[0].status);
    EXPECT_EQ("webclient1", pushed[0].origin);  // as logged: the sender when the record names nobody
    EXPECT_EQ("op-2", pushed[1].id);
    // The repeat is missing from the log too, not just from the push.
    EXPECT_EQ(1u, agent.store->operationReports("op-1").size());

    // Later reports of op-1, each judged against the newest logged one.
    const struct {
        const char* what;
        // The rows depend on their order, since each logged one becomes the report the next is
        // compared with. After "more progress" the newest report stands at 20, so "another text"
        // differs from it in the message alone, and "the same under another name" repeats the
        // fields of "another status".
        std::string fields;
        bool logged;
    } cases[] = {
        {"the same again", "<operation>xslt.backup</operation><info><message>copying</message></info>"
                           "<progress>10</progress><status>2</status>", false},
        {"the same without the operation's name", "<info><message>copying</message></info>"
                                                  "<progress>10</progress><status>2</status>", false},
        {"the same from another origin", "<info><message>copying</message></info><origin>xslt</origin>"
                                         "<progress>10</progress><status>2</status>", false},
        {"more progress", "<info><message>copying</message></info><progress>20</progress><status>2</status>", true},
        {"another text", "<info><message>verifying</message></info><progress>20</progress><status>2</status>", true},
        {"an error code", "<info><message>verifying</message></info><progress>20</progress><status>2</status>"
                          "<code>5</code>", true},
        {"another status", "<info><message>verifying</message></info><progress>20</progress><status>4</status>"
                           "<code>5</code>", true},
        // The daemon's copy of a report names the operation after its own
        // operator: the id says which operation it is.
        {"the same under another name", "<operation>webcp.backup</operation><info><message>verifying</message>"
                                        "</info><progress>20</progress><status>4</status><code>5</code>", false},
        {"news under another name", "<operation>webcp.backup</operation><info><message>done</message></info>"
                                    "<progress>100</progress><status>4</status>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each row, because rows that are logged make the list longer.
        const size_t before = agent.store->operationReports("op-1").size();
        Served later(putOps("<progress><id>op-1</id>" + c.fields + "</progress>"));
        EXPECT_EQ("ok", later.answer());
        const std::vector<qxagent::OpRecord> reports = agent.store->operationReports("op-1");
        EXPECT_EQ(before + (c.logged ? 1 : 0), reports.size());
        // Fatal on a mismatch, because the lines below index the first push.
        ASSERT_EQ(c.logged ? 1u : 0u, later.pushes().size());
        if (!c.logged) continue;
        EXPECT_EQ(kProgressListener, later.pushes()[0].connectionId);
        pushed = recordsIn<QXL::QXLRequestProgressData>(later.pushes()[0].message);
        ASSERT_EQ(1u, pushed.size());
        // Every report is pushed under the name the log keeps for its id.
        EXPECT_EQ("xslt.backup", reports.back().operation);
        // The last row sends "webcp.backup", yet both the log and the push carry "xslt.backup",
        // the name op-1 was first logged under.
        EXPECT_EQ(reports.back().operation, pushed[0].operation);
        EXPECT_EQ(reports.back().message, pushed[0].info.getMessage());
        EXPECT_EQ(reports.back().status, pushed[0].status);
    }
}

TEST_F(ProgressPushes, ARefusedReportLogsAndPushesNothing) {
    // The first report is valid and the second has no id. The batch is taken whole or not at all,
    // so op-9 must not appear in the log either.
    Served refused(
        putOps("<progress><id>op-9</id><status>1</status></progress><progress><status>1</status></progress>"));
    EXPECT_EQ("400", refused.answer());
    EXPECT_TRUE(refused.pushes().empty());
    EXPECT_TRUE(agent.store->operationReports("op-9").empty());
}

// Starting and stopping containers over the demo data, with the
// environment cache of a root of the test's own attached as the daemon's
// processes attach it.
class StartStop : public Subscribed {
protected:
    StartStop() : Subscribed(demoFixture()) {
        // The root has to be set before the cache's path is looked up, or the path would not lie
        // under this test's directory.
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        // mkdir creates one level at a time, so the parents are listed first.
        for (const char* sub : {"/var", "/var/lib", "/var/lib/qxagent"}) ::mkdir((root.path() + sub).c_str(), 0755);
        const std::string cache = QXL::getAgentInstallPathHard("qxagent.cache", true);
        std::string error;
        // The order matters from here: the file is written from the store, the service is told
        // where it is so that it can update it, and then this process attaches to it for reading.
        EXPECT_EQ(0, qxagent::writeEnvCache(*agent.store, cache, &error)) << error;
        agent.service->setEnvCachePath(cache);
        EXPECT_EQ(0, QXCPEnvCache::attach());
        tickets["admin"] = agent.login("admin", "demo-admin");
        tickets["webmaster"] =
            agent.login("webmaster", "demo-webmaster", "<domain>" + std::string(kCt101) + "</domain>");
        tickets["jdoe"] = agent.login("jdoe", "demo-jdoe");
        tickets["nobody"] = "";
        tickets["gone"] = "no.such.ticket";
    }
    ~StartStop() override {
        // The destructor's body runs before the members are destroyed, so the cache is detached
        // while root still exists. The variable is then removed so that later tests in the same
        // process do not inherit it.
        QXCPEnvCache::detach();
        unsetenv("QXCP_ROOT");
    }
    qxagent::Outcome command(const std::string& user, const std::string& name, const std::string& eid) {
        const std::string session = tickets[user].empty() ? "" : "<session>" + tickets[user] + "</session>";
        // An empty eid sends the bare command element, which is how the "no environment named"
        // step is made.
        const std::string body =
            eid.empty() ? "<" + name + "/>" : "<" + name + "><eid>" + eid + "</eid></" + name + ">";
        return serve("<packet type='2' id='s1'>" + session + "<origin>webclient1</origin><data><qxaenvm>" + body +
                     "</qxaenvm></data></packet>");
    }
    // Containers are looked up with findNode just like the node. An unknown id fails the test
    // here, so callers skip this check where no environment exists.
    int storedState(const std::string& eid) {
        qxagent::NodeRecord node;
        EXPECT_TRUE(agent.store->findNode(eid, &node));
        return node.status;
    }
    // The state the panel's processes read from the cache; -1 when it is
    // not there.
    int cachedState(const std::string& eid) {
        // The list is fetched again on each call so that the latest state is read, and the counted
        // pointer keeps it alive during the lookup.
        boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
        QXL::QXLEID id;
        if (!list || id.fromString(eid) != 0) return -1;
        QXL::QXLEnvCache::EnvValuesList::const_iterator found = list->find(id);
        return found == list->end() ? -1 : found.core().status;
    }

    qxcp_test::TempDir root;
    std::map<std::string, std::string> tickets;
};

TEST_F(StartStop, ContainersChangeForThoseAllowedAndTheChangeIsPushedOnce) {
    for (const char* user : {"admin", "webmaster", "jdoe"}) ASSERT_FALSE(tickets[user].empty()) << user;
    // Plain int copies of the agent's constants, so they can be compared with the int states read
    // back.
    const int running = qxagent::ENV_STATE_RUNNING, stopped = qxagent::ENV_STATE_STOPPED;
    const struct {
        const char* user;
        const char* command;
        std::string eid;
        const char* answer;
        int state;            // the environment's state afterwards (0: not looked at)
        // The steps run in order on one agent and build on each other. For ct101, stopping pushes,
        // starting pushes, and starting again answers "ok" but pushes nothing because the state is
        // already "running". Refused steps expect the state left by the step before.
        const char* message;  // of the pushed event; null: nothing pushed
    } steps[] = {
        {"admin", "stop_env", kCt102, "ok", stopped, "ct102 stopped"},
        {"admin", "stop_env", kCt102, "ok", stopped, nullptr},
        // The node's operator views, but neither starts nor stops.
        {"jdoe", "start_env", kCt102, "403", stopped, nullptr},
        // A container's user acts on its own container only.
        {"webmaster", "start_env", kCt102, "403", stopped, nullptr},
        {"webmaster", "stop_env", kCt101, "ok", stopped, "ct101 stopped"},
        {"webmaster", "start_env", kCt101, "ok", running, "ct101 started"},
        {"webmaster", "start_env", kCt101, "ok", running, nullptr},
        {"admin", "start_env", kCt103, "ok", running, "ct103 started"},
        // Without a live session nobody may.
        {"nobody", "stop_env", kCt101, "403", running, nullptr},
        {"gone", "stop_env", kCt101, "403", running, nullptr},
        // Unknown environments: not found for who may act anywhere; a
        // container's user learns nothing of them.
        {"admin", "start_env", kUnknown, "404", 0, nullptr},
        {"webmaster", "stop_env", kUnknown, "403", 0, nullptr},
        {"admin", "stop_env", kNode1, "400", running, nullptr},
        {"admin", "stop_env", "", "400", 0, nullptr},
        {"admin", "stop_env", "not-an-eid", "400", 0, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + s.command + " " + s.eid);
        Served served(command(s.user, s.command, s.eid));
        EXPECT_EQ(s.answer, served.answer());
        // Zero marks steps whose environment is unknown, missing or malformed, for which there is
        // no state to read.
        if (s.state != 0) {
            // Store and cache are both compared after each step, so a change that reached just one
            // of them fails.
            EXPECT_EQ(s.state, storedState(s.eid));
            EXPECT_EQ(s.state, cachedState(s.eid));
        }
        // A null message asks for silence, both for refusals and for commands that change nothing.
        if (!s.message) {
            EXPECT_TRUE(served.pushes().empty());
            continue;
        }
        ASSERT_EQ(1u, served.pushes().size());
        EXPECT_EQ(kEventsListener, served.pushes()[0].connectionId);
        EXPECT_EQ(QXL::QXLEvent::subscriptionName, served.pushes()[0].message->getTarget());
        std::vector<QXL::QXLEvent> events = recordsIn<QXL::QXLEvent>(served.pushes()[0].message);
        ASSERT_EQ(1u, events.size());
        const QXL::QXLEvent& event = events[0];
        EXPECT_EQ(QXL::QXLEnvStatusEvent::category, event.category);
        EXPECT_EQ(s.eid, event.eid.toString());
        EXPECT_EQ("status", event.name);
        EXPECT_EQ(s.message, event.info.getMessage());
        // The cast checks the class of the data that was read back, which the category alone does
        // not prove. The data carries an environment id of its own, compared separately below.
        boost::shared_ptr<QXL::QXLEnvStatusEvent> data =
            boost::dynamic_pointer_cast<QXL::QXLEnvStatusEvent>(event.data);
        ASSERT_TRUE(data) << dataClass(event);
        EXPECT_EQ(s.eid, data->eid.toString());
        EXPECT_EQ(s.state, data->status.state);
        // The event reports the finished change: the new state with no transition under way.
        EXPECT_EQ(0, data->status.transition);
    }
    // The other containers kept their states all along.
    EXPECT_EQ(running, cachedState(kCt101));
    EXPECT_EQ(running, cachedState(kNode1));
}

class EventControl : public Subscribed {
protected:
    // Sent with the origin "test", not the default one; control is pasted into push_event as it
    // is.
    qxagent::Outcome push(const std::string& control) {
        return serve(request("<agent_control><push_event>" + control + "</push_event></agent_control>", "c1",
                             "test"));
    }
};

TEST_F(EventControl, PushesTypedEventsOfAnyCategoryAndClass) {
    const std::string ct102 = "<eid>" + std::string(kCt102) + "</eid>";
    const struct {
        const char* what;
        std::string control;
        // Messages times perMessage is the number of events asked for. A count of 100 alone gives
        // one message with 100 events, while a count of 3 with "each" gives three messages with
        // one event.
        size_t messages;
        size_t perMessage;
        int category;
        // The class the data must have when read back. It follows from the category unless the
        // control names a class, as the mismatching row does with env_config under category 1.
        const char* dataClass;
    } cases[] = {
        {"a flood in one message", "<category>1</category>" + ct102 + "<count>100</count><name>status</name>"
                                   "<message>ct102 stopped</message><data><state>7</state></data>",
         1, 100, 1, "env_status"},
        {"one message each", "<category>1</category>" + ct102 + "<count>3</count><each/>", 3, 1, 1, "env_status"},
        {"a configuration change", "<category>2</category>" + ct102 + "<data><message>memory</message></data>", 1, 1,
         2, "env_config"},
        {"a resource alert", "<category>3</category>" + ct102 +
                                 "<data><resource>diskspace</resource><value>9</value><limit>5</limit></data>",
         1, 1, 3, "resource_alert"},
        {"a server-group alert", "<category>4</category>" + ct102, 1, 1, 4, "server_group_alert"},
        // Data that does not match the category, for the consumers' check.
        {"status with configuration data", "<category>1</category>" + ct102 +
                                               "<data><class>env_config</class><message>x</message></data>",
         1, 1, 1, "env_config"},
        {"status without data", "<category>1</category>" + ct102 + "<data><class>none</class></data>", 1, 1, 1,
         "none"},
        {"an agent notice", "<category>9</category><message>hello</message>", 1, 1, 9, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Served served(push(c.control));
        EXPECT_EQ("ok", served.answer());
        ASSERT_EQ(c.messages, served.pushes().size());
        for (const qxagent::Delivery& d : served.pushes()) {
            EXPECT_EQ(kEventsListener, d.connectionId);
            EXPECT_EQ(QXL::QXLEvent::subscriptionName, d.message->getTarget());
            std::vector<QXL::QXLEvent> events = recordsIn<QXL::QXLEvent>(d.message);
            ASSERT_EQ(c.perMessage, events.size());
            for (const QXL::QXLEvent& event : events) {
                EXPECT_EQ(c.category, event.category);
                EXPECT_EQ(c.dataClass, dataClass(event));
                // None of these controls gives a time, so the events carry the agent's own clock.
                EXPECT_EQ(agent.now, event.time);
                // Skipped for events without data or with data of a class that does not derive
                // from this one.
                if (boost::shared_ptr<QXL::QXLEnvEventData> data =
                        boost::dynamic_pointer_cast<QXL::QXLEnvEventData>(event.data)) {
                    EXPECT_EQ(kCt102, data->eid.toString());  // the event's EID unless the data names one
                }
            }
        }
    }

    // State and transition are given different values, 7 and 2, so a mix-up between the two fields
    // would show.
    Served flood(push("<category>1</category>" + ct102 + "<data><state>7</state><transition>2</transition></data>"));
    // at() throws if nothing was pushed, where [] would read past the end.
    std::vector<QXL::QXLEvent> events = recordsIn<QXL::QXLEvent>(flood.pushes().at(0).message);
    boost::shared_ptr<QXL::QXLEnvStatusEvent> status = boost::dynamic_pointer_cast<QXL::QXLEnvStatusEvent>(
        events.at(0).data);
    ASSERT_TRUE(status);
    EXPECT_EQ(7, status->status.state);
    EXPECT_EQ(2, status->status.transition);

    // The event is about ct102 but its data names ct101. The data's own id must win over the one
    // it would otherwise take from the event.
    Served alert(push("<category>3</category>" + ct102 +
                      "<data><eid>" + kCt101 + "</eid><resource>diskspace</resource><value>9</value>"
                      "<limit>5</limit></data>"));
    events = recordsIn<QXL::QXLEvent>(alert.pushes().at(0).message);
    boost::shared_ptr<QXL::QXLResourceAlertData> resource =
        boost::dynamic_pointer_cast<QXL::QXLResourceAlertData>(events.at(0).data);
    ASSERT_TRUE(resource);
    EXPECT_EQ(kCt101, resource->eid.toString());
    EXPECT_EQ("diskspace", resource->resource);
    EXPECT_EQ(9, resource->value);
    EXPECT_EQ(5, resource->limit);
}

TEST_F(EventControl, RefusesWhatItCannotPushAndPushesNothingThen) {
    const std::string eid = "<eid>" + std::string(kCt102) + "</eid>";
    // Each entry breaks one field. The counts 0 and 100001 lie just outside the accepted range at
    // both ends.
    const char* refused[] = {
        "",                                              // no category
        "<category>-1</category>",                       // no category number
        "<category>one</category>",
        "<category>1</category><count>0</count>",        // 1 to 100000 events
        "<category>1</category><count>100001</count>",
        "<category>1</category><count/>",
        "<category>1</category><eid>not-an-eid</eid>",
        "<category>1</category><data><class>no_such_class</class></data>",
        "<category>1</category><time>soon</time>",
    };
    for (const char* control : refused) {
        SCOPED_TRACE(control);
        const std::string text = control;
        // A valid eid is added unless the control brings one, so the refusal comes from the field
        // under test and not from a missing environment.
        Served served(push(text + (text.find("<eid>") == std::string::npos ? eid : "")));
        EXPECT_EQ("400", served.answer());
        EXPECT_TRUE(served.pushes().empty());
    }
}

}  // namespace
