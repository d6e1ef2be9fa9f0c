// The context of a pending agent request: its time-out and its time-profile
// measurement.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "QXARequestContext.h"
#include "QXCPQXAServConnection.h"
#include "application.h"
#include "daemon/servconn_fixture.h"

namespace {

using servconn_test::Msg;
using servconn_test::parseXml;

// An operator that records the notifications of its contexts.
class Recorder : public QXL::QXLOperatorPrototype {
public:
    // Keeps the bare pointer without copying or freeing the message, so the test's own message
    // must outlive any use of it.
    void notify(QXL::QXLMessage* message, int code, const std::string& id) override {
        codes.push_back(code);
        messages.push_back(message);
        ids.push_back(id);
    }
    std::vector<int> codes;
    std::vector<QXL::QXLMessage*> messages;
    std::vector<std::string> ids;
};

class RequestContextTest : public ::testing::Test {
protected:
    // A context is handed only the operator, and its timer appears in the loop set here, so this
    // must come before any context is made.
    void SetUp() override { op->setEventLoop(loop); }
    void TearDown() override {
        // The application object is shared by the whole process; switching profiling off here also
        // covers a test that ends early on a failed assertion.
        QXCPApplication::instance().setProfiling(false);
        loop->closeAll();
    }
    QXL::QXLEventLoopSP loop{new QXL::QXLEventLoopPrototype()};
    boost::intrusive_ptr<Recorder> op{new Recorder()};
};

TEST_F(RequestContextTest, TimerOnlyForAReplyWantedWithAPositiveTimeout) {
    struct Case {
        const char* header;
        bool timer;
    };
    // A timer needs both the 2 bit in the type and a timeout above zero: type 3 with 5 gets one,
    // type 0 with 5 does not, nor does type 2 with -3 or with no timeout.
    const std::vector<Case> cases = {
        {"type='2' timeout='5'", true},   {"type='3' timeout='5'", true},  {"type='2' timeout='0'", false},
        {"type='2'", false},             {"type='0' timeout='5'", false}, {"type='2' timeout='-3'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Msg m(parseXml(std::string("<packet id='1' ") + c.header + "><target>filer</target><data/></packet>"));
        time_t before = time(nullptr);
        {
            QXARequestContext context(m.get(), op);
            EXPECT_EQ(c.timer, context.hasTimer());
            EXPECT_EQ(c.timer ? 1u : 0u, loop->timerCount());
            if (c.timer) {
                // Clock readings on both sides allow for the second changing meanwhile: starting
                // at 100 and ending at 101, both 105 and 106 pass.
                EXPECT_GE(context.getTimer()->getNextTime(), before + 5);
                EXPECT_LE(context.getTimer()->getNextTime(), time(nullptr) + 5);
            }
        }
        EXPECT_EQ(0u, loop->timerCount()) << "the end of the context removes its timer";
    }
    // Contexts that end before their time-out must go silently, without a notification to the
    // operator.
    EXPECT_TRUE(op->codes.empty());
}

TEST_F(RequestContextTest, TheTimeOutAsksTheOperatorToAnswer) {
    Msg m(parseXml("<packet id='7' type='2' timeout='1'><target>filer</target><data/></packet>"));
    QXARequestContext context(m.get(), op);
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !op->codes.empty(); }, 5000));
    EXPECT_EQ(std::vector<int>{QXCPQXAServConnection::NOTIFY_TIMEOUT}, op->codes);
    EXPECT_EQ(m.get(), op->messages.front());
    EXPECT_EQ("", op->ids.front());
    // One more turn of the loop, without waiting, while the context is still alive, gives a
    // repeating timer the chance to show itself.
    loop->runOnce(0);
    EXPECT_EQ(1u, op->codes.size()) << "fires once";
}

TEST_F(RequestContextTest, ProfileNames) {
    struct Case {
        const char* message;
        const char* name;
    };
    // The name takes the target, or the element under data when there is none, then that element's
    // child and the id if present. In the last case data holds "other" instead of "pager", so no
    // child name is added.
    const std::vector<Case> cases = {
        {"<packet id='42'><target>filer</target><data><filer><download/></filer></data></packet>",
         "qxa:filer/download:42"},
        {"<packet><data><system/></data></packet>", "qxa:system"},
        {"<packet id='9'><data><system><get_config/></system></data></packet>", "qxa:system/get_config:9"},
        {"<packet id='5'><target>pager</target><data><other><x/></other></data></packet>", "qxa:pager:5"},
    };
    for (const Case& c : cases) {
        Msg m(parseXml(c.message));
        EXPECT_EQ(c.name, QXARequestContext(m.get(), op).profileName()) << c.message;
    }
}

TEST_F(RequestContextTest, ProfilingMeasuresRequestsThatWantAReply) {
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log(dir);
    // Must be on before the contexts are built, as each one's whole life lies in its own block
    // below.
    QXCPApplication::instance().setProfiling(true);
    Msg wanted(parseXml("<packet id='42' type='2'><target>filer</target><data><filer><download/></filer></data></packet>"));
    Msg unwanted(parseXml("<packet id='43' type='0'><target>filer</target><data><filer><download/></filer></data></packet>"));
    { QXARequestContext context(wanted.get(), op); }
    { QXARequestContext context(unwanted.get(), op); }
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("time_profile:qxa:filer/download:42:")) << text;
    EXPECT_EQ(std::string::npos, text.find("qxa:filer/download:43")) << text;
    // Equal first and last positions mean at most one entry; the first expectation already rules
    // out none.
    EXPECT_EQ(text.find("time_profile:"), text.rfind("time_profile:")) << "one line";
}

}  // namespace
