// Operator pools of the test build of the daemon (qxcpd_testops): the real
// daemon has no pool of its own yet, so the end-to-end tests bring theirs.
// The factories register themselves from static initialisers, as every
// operator of the daemon does.
//
// Both pools run the same operator. Its command "echo" answers, under
// "data"/<pool>:
//   "value"     the request's "value";
//   "type"      the type header of the request as the worker received it
//               (0x400 shows an unreachable agent);
//   "pid"       the worker's process id;
//   "settings"  a copy of the children of the pool settings the worker was
//               last given ("data"/"qxcpd"/"configuration"); empty before
//               the first settings arrive.
// Before it answers, the command can hold its worker busy, blocking, so
// that a test can load the pool or kill a worker in the middle of a
// request:
//   "mark"   a path: the worker writes its pid there (complete at once,
//            through a rename) when the command starts;
//   "sleep"  milliseconds to hold, at most a minute;
//   "until"  a path: the hold ends early once it exists.
//
// Every "echo" answer also tells "served": how many messages the worker was
// handed as requests, this one included.
//
// "listen" (one worker, shaped like the event watcher) subscribes to the
// agent's events as it starts, through a subscriber over the operator's own
// access, and counts them. Its commands:
//   "got"       answers "count" (events received by this worker), "last"
//               (the info text of the latest) and "pid";
//   "progress"  reports progress of this request: "text", "percent" and
//               "status" of the command, operation name "step"; answers
//               "rc", the report's result.
//
// The stylesheet pool "xslt" of this build also knows two test-only
// extension functions in the namespace QXCP_XSL_NAMESPACE "/test":
//   test:pid()        the worker's process id, as a string;
//   test:throw(mark)  writes the worker's pid to the path `mark` (as "mark"
//                     above), then throws std::runtime_error("thrown on
//                     purpose by the test build").
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "extension_args.h"
#include "extension_registration.h"
#include "extension_results.h"
#include "qxl/op_factory.h"
#include "qxl/operator_functional.h"
#include "sdk/info_records.h"
#include "sdk/message_iterator.h"
#include "sdk/subscriber.h"
#include "sync_access.h"

namespace {

const int kMaxSleepMs = 60 * 1000;

// Writes the process id to `path`, complete at once (through a rename).
int markPid(const std::string& path) {
    const std::string temporary = path + ".part";
    const std::string text = std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written) return -1;
    return rename(temporary.c_str(), path.c_str());
}

class EchoOperator : public QXL::QXLOperatorDemandPrototype {
public:
    EchoOperator() { addMethod("echo", QXLOpMethodInfo(&EchoOperator::echo)); }

    void handleIncoming(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from) override {
        ++m_served;
        QXL::QXLOperatorDemandPrototype::handleIncoming(message, from);
    }

    int echo(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
        std::string mark;
        if (request.getValue(mark, std::string("mark")) == 0 && !mark.empty() && markPid(mark) != 0) return -1;
        int sleepMs = 0;
        std::string until;
        if (request.getValue(until, std::string("until")) != 0) until.clear();
        if (request.getValue(sleepMs, std::string("sleep")) == 0 && sleepMs > 0) hold(sleepMs, until);
        std::string value;
        request.getValue(value, std::string("value"));
        int type = 0;
        request.getMessage()->getType(type);
        if (answer.putValue(value, std::string("value")) != 0 || answer.putValue(type, std::string("type")) != 0 ||
            answer.putValue(static_cast<int>(getpid()), std::string("pid")) != 0 ||
            answer.putValue(m_served, std::string("served")) != 0)
            return -1;
        return copySettings(answer);
    }

private:
    static void hold(int ms, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, kMaxSleepMs));
        struct stat st;
        while (std::chrono::steady_clock::now() < end) {
            if (!until.empty() && stat(until.c_str(), &st) == 0) return;
            usleep(10 * 1000);
        }
    }

    // Appends "settings" with a copy of every child of the last settings;
    // the answer iterator is back on its node afterwards.
    int copySettings(QXL::QXLMessageIterator& answer) {
        if (answer.newChild(std::string("settings")) != 0) return -1;
        const QXL::QXLMessage* configuration = getConfiguration();
        std::unique_ptr<const QXL::QXLMessageIterator> source(configuration ? configuration->newIterator() : nullptr);
        int rc = 0;
        if (source && source->seek(std::string("/data/qxcpd/configuration")) == 0 && source->firstChild() == 0) {
            do {
                rc = answer.copyToChild(source.get());
            } while (rc == 0 && source->nextSibling() == 0);
        }
        return answer.seekParent() == 0 ? rc : -1;
    }

    int m_served = 0;
};

class EventListener : public QXL::QXLOperatorAsyncPrototype {
public:
    EventListener() {
        addMethod("got", QXLOpMethodInfo(&EventListener::got));
        addMethod("progress", QXLOpMethodInfo(&EventListener::progress));
    }

    // The access over the worker's own pipe to the director: what the
    // subscriber subscribes there reaches the director's subscriber table.
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getLocalAccess() override {
        if (!m_access) m_access = new QXCPSyncAccess(QXCPFakeAccesser::Owner{this});
        return m_access;
    }

    void init() override {
        m_subscriber = new QXL::QXLSubscriber<QXL::QXLEvent>(QXL::QXLEID(), getLocalAccess(), false, nullptr);
        m_subscriber->addReceiver(new Counter(this), 0);
        m_subscriber->subscribe();
    }

    int got(QXL::QXLMessageIterator&, QXL::QXLMessageIterator& answer) {
        if (answer.putValue(m_count, std::string("count")) != 0 || answer.putValue(m_last, std::string("last")) != 0)
            return -1;
        return answer.putValue(static_cast<int>(getpid()), std::string("pid"));
    }

    int progress(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
        std::string text;
        int percent = 0, status = 0;
        request.getValue(text, std::string("text"));
        request.getValue(percent, std::string("percent"));
        request.getValue(status, std::string("status"));
        return answer.putValue(reportProgress(request, QXL::QXLInfo(text), percent, status, "step", nullptr),
                               std::string("rc"));
    }

private:
    class Counter : public QXL::QXLReceiver<QXL::QXLEvent> {
    public:
        explicit Counter(EventListener* owner) : m_owner(owner) {}
        void handleEvent(const QXL::QXLEvent& event) override {
            ++m_owner->m_count;
            m_owner->m_last = event.info.getMessage();
        }
        void handleEventLoss(const QXL::QXLEID&) override {}

    private:
        EventListener* m_owner;  // holds the subscriber that holds this
    };

    boost::intrusive_ptr<QXCPSyncAccess> m_access;
    boost::intrusive_ptr<QXL::QXLSubscriber<QXL::QXLEvent> > m_subscriber;
    int m_count = 0;
    std::string m_last;
};

// "echo": a pool of three workers. "solo": one worker, and no section of
// its own in the tests' configurations.
const boost::intrusive_ptr<QXL::QXLOpFactory> g_echoPool =
    QXL::makeOperatorFactory<EchoOperator, char const*, 3, 0, 3, true>("echo", "", 901);
const boost::intrusive_ptr<QXL::QXLOpFactory> g_soloPool =
    QXL::makeOperatorFactory<EchoOperator, char const*, 1, 0, 1, true>("solo", "", 902);
// "listen": one worker behind a single accesser.
const boost::intrusive_ptr<QXL::QXLOpFactory> g_listenPool =
    QXL::makeOperatorFactory<EventListener, char const*, 1, 1, 1, true>("listen", "", 903);

extern "C" void test_pid(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    xslPushString(ctxt, std::to_string(getpid()));
}

extern "C" void test_throw(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    std::string mark;
    if (args.checkArgs(1) != 0 || args.popString(mark) != 0) return;
    markPid(mark);
    throw std::runtime_error("thrown on purpose by the test build");
}

const _xsltExtEntry g_testPid("pid", QXCP_XSL_NAMESPACE "/test", test_pid);
const _xsltExtEntry g_testThrow("throw", QXCP_XSL_NAMESPACE "/test", test_throw);

}  // namespace
