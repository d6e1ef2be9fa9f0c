// Connecting an operator to the agent on its own behalf: the pipe of the
// configured class, the agent's greeting, the single-operator accesser named
// after it, and the log-on of a remote agent. Also the panel's own SSH pipe
// class ("QXCPSSH") and the permissive access-checker factory installed by
// QXCPApplication::init.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/access_checker.h"
#include "qxl/accesser.h"
#include "qxl/op_factory.h"
#include "qxl/handlers.h"
#include "qxl/io_pipe.h"
#include "qxl/ssh_pipe.h"
#include "qxl/waiter.h"
#include "sdk/connection_info.h"

// The SSH pipe of the panel. The first forceClose closes in order (what is
// queued still goes out); a second one closes at once.
class QXCPSshPipePrototype : public QXL::QXLSshPipePrototype {
public:
    static const char* getClassName() { return "QXCPSSH"; }
    void forceClose() override;
    std::string getPipeType() const override { return "QXCPSSH"; }
};

// Catches the agent's greeting (the first message of a new connection), or
// the loss of the connection before it, and wakes the waiting caller.
class first_message_handler : public QXL::QXLTaskHandlerPrototype {
public:
    explicit first_message_handler(QXL::QXLWaiter* waiter);

    void handle(QXL::QXLMessage* message) override;
    void connectionLost(int code) override;

    // 0 while nothing failed.
    int getFailure() const { return m_failed; }
    const std::string& getGreetingID() const { return m_greetingId; }
    // Whether the greeting or the loss arrived at all.
    bool isDone() const { return m_done; }

private:
    int m_failed;
    QXL::QXLWaiter* m_waiter;
    std::string m_greetingId;
    bool m_done;
};

// Checkers that allow everything: the agent itself checks every request.
class fake_access_checker : public QXL::QXLAccessChecker {
protected:
    int accessCheckInternal(const std::vector<int>& rights) override;
    int accessCheckInternal(const std::set<QXL::QXLEID>& eids, const std::vector<int>& rights) override;
    int accessCheckInternal(const std::set<std::string>& names, const std::vector<int>& rights) override;
};

class fake_access_checker_factory : public QXL::QXLAccessCheckerDataFactory {
public:
    boost::shared_ptr<QXL::QXLAccessChecker> createNew() override;
};

// Installs the permissive factory, once per process, and its removal at
// exit. Called by QXCPApplication::init.
void install_fake_access_checker();

// A new pipe of the description's class (null for an unknown class); a
// "QXCPSSH" pipe gets its address properties from the configuration.
boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> create_agent_pipe(const QXL::QXLConnectionInfo& info);

// Logs on to a remote agent over the accesser; 0 when the agent granted a
// token.
int login_sync(QXL::QXLAccesserOncePrototype& accesser, const QXL::QXLConnectionInfo& info);

// How long QXCPApplication::connect waits for the agent's greeting, in
// milliseconds (30 s unless set).
void set_agent_greeting_timeout(long ms);
long get_agent_greeting_timeout();
