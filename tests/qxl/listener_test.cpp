// Listeners on UNIX sockets: what happens to a path that is already there,
// who removes the socket file; and the connect-and-greet pattern of a
// client that waits for the first message with a loop in the background,
// then takes the descriptor over for blocking use.
#include "qxl/listener.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/waiter.h"
#include "transport_support.h"

using QXL::QXLEventLoopPipeSP;
using QXL::QXLEventLoopPrototype;
using QXL::QXLMessage;
using qxl_test::makeMessage;

namespace {

typedef boost::intrusive_ptr<QXLEventLoopPrototype> LoopSP;

// lstat looks at the path itself, so a symbolic link counts as present even when its target is
// gone. A failing lstat reads as absent, whatever the reason.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Accepts and counts; each new pipe greets with "webclient<n>" and echoes.
struct Greeter {
    QXLEventLoopPrototype* loop = nullptr;
    // Atomic because the callback counts on the loop's thread once a test runs the loop in the
    // background, while the test thread reads it.
    std::atomic<int> clients{0};
    std::atomic<bool> greet{true};

    // Static, with the greeter passed as `self`, because the delegate is built from a plain
    // function and an object address. The pipe joins the loop and gets its echo handler before the
    // greeting goes out, so an early answer from the client already finds a handler.
    static int onNewClient(void* self, QXLEventLoopPipeSP pipe) {
        Greeter* g = static_cast<Greeter*>(self);
        int number = ++g->clients;
        pipe->init(g->loop);
        boost::intrusive_ptr<qxl_test::Recorder> echo(new qxl_test::Recorder);
        // The lambda keeps a plain pointer. The pipe holds the handler and the handler holds the
        // lambda, so a counted pointer here would make them keep each other alive.
        QXL::QXLPipePrototype* raw = pipe.get();
        echo->onMessage = [raw](QXLMessage* m) {
            QXLMessage* reply = m->genReply("server");
            std::unique_ptr<QXL::QXLMessageIterator> it(reply->newIterator());
            it->putValue("re:" + qxl_test::valueOf(m), "data/answer");
            raw->sendMessage(reply);
        };
        pipe->setDefaultHandler(echo);
        if (g->greet) pipe->sendMessage(makeMessage("webclient" + std::to_string(number), "hello", "", "0"));
        return 0;
    }
};

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the loop is made, so the comparison in TearDown also covers the
        // descriptors the loop opens for itself.
        m_fds = qxl_test::openDescriptors();
        loop = new QXLEventLoopPrototype;
        greeter.loop = loop.get();
        path = dir.file("panel.sock");
    }
    void TearDown() override {
        // The loop has to let go of its pipes and be released before the descriptors are counted,
        // or those still open would show up as a leak.
        loop->closeAll();
        loop.reset();
        EXPECT_EQ(m_fds, qxl_test::openDescriptors());
    }
    // Hands back the listener even when listen() failed; the outcome is in `*result`. Callers read
    // errno straight after the call, so nothing that might change it belongs between listen() and
    // the return.
    boost::intrusive_ptr<QXL::QXLNamedPipeListenerPrototype> listenAt(int* result) {
        boost::intrusive_ptr<QXL::QXLNamedPipeListenerPrototype> l(new QXL::QXLNamedPipeListenerPrototype);
        l->advice(QXL::QXLNewClientDelegate::fromStub(&greeter, &Greeter::onNewClient));
        *result = l->listen(QXL::QXLConnectivityInfo(QXL::QXLNamedPipePrototype::getClassName(), path, 0), loop);
        return l;
    }
    // Connects, reads the greeting (blocking) and answers its target.
    std::string greetingAt() {
        // Client and server share this thread. The loop is run by hand to accept the client and
        // send the greeting, and only then does the client block in readMessage(). A failure comes
        // back as text, so the caller's comparison prints it.
        QXLEventLoopPipeSP client = QXL::getPipeFactory().create("NamedPipe");
        QXL::QXLConnectionInfo where;
        where.setAddress(path);
        if (client->connect(where) != 0) return "connect: " + std::string(strerror(errno));
        qxl_test::runUntil(*loop, [&] { return greeter.clients > 0; }, 500);
        loop->runOnce(20);
        QXL::auto_destroy<QXLMessage> hello(client->readMessage(1000));
        client->forceClose();
        return hello.get() ? hello->getTarget() : "no greeting";
    }

    qxl_test::TempDir dir;
    std::string path;
    LoopSP loop;
    Greeter greeter;

private:
    int m_fds = 0;
};

TEST_F(ListenerTest, WhatIsAlreadyAtThePath) {
    int rc;
    // Not a socket: left alone.
    { std::ofstream(path) << "precious"; }
    auto refused = listenAt(&rc);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("precious", qxl_test::readFile(path));
    unlink(path.c_str());

    // A socket file nobody listens on any more: replaced.
    {
        // Bound but never listening. Closing a UNIX socket does not remove its file, so after this
        // block the path names a socket that nobody serves.
        QXL::QXLHandle dead(socket(AF_UNIX, SOCK_STREAM, 0));
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(0, bind(dead.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    }
    ASSERT_TRUE(exists(path));
    auto first = listenAt(&rc);
    ASSERT_EQ(0, rc) << strerror(errno);
    EXPECT_EQ("webclient1", greetingAt());

    // A live one: refused, and the first keeps serving (the refused
    // listener's probe was a client of its own).
    auto second = listenAt(&rc);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(EADDRINUSE, errno);
    std::string greeting = greetingAt();
    // Numbers 1 and 3 went to the two greetingAt() calls and number 2 to the probe, which is why
    // the greeting below says webclient3.
    EXPECT_EQ(3, greeter.clients.load());
    EXPECT_EQ("webclient3", greeting);

    first->close();
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(first->isListening());
}

TEST_F(ListenerTest, AForkedCopyNeverRemovesTheSocket) {
    int rc;
    auto listener = listenAt(&rc);
    ASSERT_EQ(0, rc);
    pid_t pid = fork();
    if (pid == 0) {
        // The child closes its own copy of the listener. The file must survive that, because the
        // parent is still serving on it.
        listener->close();
        // _exit leaves without running the parent's exit handlers or the rest of the test in the
        // child. The exit status carries the result: 0 when the file is still there.
        _exit(exists(path) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ("webclient1", greetingAt());
    listener->close();
}

// The first message a client waits for, handled on the loop's thread.
class FirstMessage : public QXL::QXLTaskHandlerPrototype {
public:
    explicit FirstMessage(QXL::QXLWaiter* waiter) : m_waiter(waiter) {}
    // The handler owns the message and destroys it once the target is copied. Results are stored
    // before wake(), so the woken test finds them set; a null message is recorded as failure -1.
    void handle(QXLMessage* message) override {
        if (message) {
            greeting = message->getTarget();
            message->destroy();
        } else {
            failure = -1;
        }
        m_waiter->wake();
    }
    // Wakes the waiter too, so a lost connection ends the wait at once instead of using up the
    // timeout.
    void connectionLost(int code) override {
        failure = code;
        m_waiter->wake();
    }
    std::string greeting;
    int failure = 0;

private:
    // Not owned: the waiter must outlive this handler's use. The test declares the waiter first,
    // so it is destroyed last.
    QXL::QXLWaiter* m_waiter;
};

TEST_F(ListenerTest, GreetingReadInTheBackgroundThenTheHandleIsTakenOver) {
    int rc;
    auto listener = listenAt(&rc);
    ASSERT_EQ(0, rc);
    // The server needs a thread of its own here, because the test thread blocks in wait() and
    // later in readMessage().
    ASSERT_EQ(0, loop->startInBackground());

    for (bool greets : {true, false}) {
        SCOPED_TRACE(greets ? "greeting" : "no greeting");
        greeter.greet = greets;
        QXL::QXLWaiter waiter;
        boost::intrusive_ptr<FirstMessage> first(new FirstMessage(&waiter));
        LoopSP own(new QXLEventLoopPrototype);
        QXLEventLoopPipeSP pipe = QXL::getPipeFactory().create("NamedPipe");
        pipe->setDefaultHandler(first);
        pipe->init(own);
        QXL::QXLConnectionInfo where;
        where.setAddress(path);
        ASSERT_EQ(0, pipe->connect(where));
        // Started only after the handler, the loop and the connection are in place, so the setup
        // does not run alongside the loop's thread and the greeting cannot arrive before its
        // handler.
        ASSERT_EQ(0, own->startInBackground());
        int waited = waiter.wait(greets ? 2000 : 200);

        // The order matters while the client's loop is still running. The handler goes first, so
        // nothing more is delivered to it; the handle is fetched before detach() makes the pipe
        // give it up; init(nullptr) then takes the pipe off the loop, which must end with no
        // handles.
        pipe->setDefaultHandler(nullptr);
        QXL::QXLHandleSP handle = pipe->getReadHandle();
        pipe->detach();
        pipe->init(nullptr);
        EXPECT_EQ(0, own->stopInBackground());
        EXPECT_EQ(0u, own->handleCount());

        if (!greets) {
            EXPECT_EQ(QXL::QXLWaiter::TIMED_OUT, waited);
            continue;
        }
        ASSERT_EQ(QXL::QXLWaiter::WOKEN, waited);
        EXPECT_EQ(0, first->failure);
        EXPECT_EQ("webclient" + std::to_string(greeter.clients), first->greeting);

        // The handle lives on in a blocking pipe of its own.
        QXLEventLoopPipeSP blocking(new QXL::QXLEventLoopPipePrototype(handle, handle));
        // Drops the test's own reference, so that closing the blocking pipe is not held up by it
        // and the descriptor count in TearDown comes out even.
        handle.reset();
        ASSERT_EQ(0, blocking->writeMessage(makeMessage("server", "ask", "after the greeting")));
        QXL::auto_destroy<QXLMessage> reply(blocking->readMessage(qxl_test::kWithinMs));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ("re:after the greeting", qxl_test::valueOf(reply.get()));
        blocking->forceClose();
    }
    // Stopped before the listener closes, so close() does not compete with the loop's thread.
    EXPECT_EQ(0, loop->stopInBackground());
    listener->close();
}

}  // namespace
