// One attempt of "servconn" to link the daemon to the agent, carried by the
// director's event loop like any other I/O, so that the daemon's one thread
// never waits for the agent: the pipe of the configured class connects, the
// agent's greeting names the link, a remote agent is logged on to, and the
// agent's configuration is read. Each wait for the agent is bounded by the
// greeting time-out (get_agent_greeting_timeout), in whole seconds.
//
// The outcome reaches the owner's callback exactly once, from the loop: the
// new accesser (its pipe served by the loop, its id the greeting's target)
// with the agent's answer to "get_config", or two nulls when the attempt
// failed (the cause is logged). Nothing is called after abandon().
#pragma once

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/handlers.h"
#include "qxl/io_pipe.h"
#include "qxl/operator.h"
#include "sdk/connection_info.h"
#include "sdk/message.h"
#include "sdk/ref_counter.h"

class AgentLinkAttempt : public QXL::QXLRefCounter {
public:
    typedef boost::function<void(const QXL::QXLAccesserOnceSP& link, QXL::QXLMessagePtr configuration)> Done;

    // For `op` (not held: it abandons the attempt before it goes), whose
    // event loop carries the attempt.
    AgentLinkAttempt(QXL::QXLOperatorPrototype* op, Done done);
    ~AgentLinkAttempt() override;
    AgentLinkAttempt(const AgentLinkAttempt&) = delete;
    AgentLinkAttempt& operator=(const AgentLinkAttempt&) = delete;

    // Connects the pipe and starts waiting for the greeting. 0 while the
    // attempt goes on; -1 when it failed at once (logged; Done is not
    // called).
    int start();
    // Ends the attempt quietly: its pipe is closed, Done never called.
    void abandon();
    // In a child just forked: closes the connection of every attempt under
    // way in this process.
    static void closeAllAfterFork();

    // The steps, called by the attempt's own handlers from the loop.
    void greeted(const std::string& id);
    void loggedOn(QXL::QXLMessagePtr answer);
    void configured(QXL::QXLMessagePtr answer);
    void failed(const char* what, int error);

private:
    class Greeting;
    class Expiry;
    class Answer;

    // Posts `request` (taken over) on the link, its answer going to `step`.
    int ask(QXL::QXLMessagePtr request, void (AgentLinkAttempt::*step)(QXL::QXLMessagePtr));
    void askConfiguration();
    void arm();
    void disarm();
    // Releases what the attempt holds; the link is closed unless `keep`.
    void release(bool keep);
    void finish(QXL::QXLMessagePtr configuration);

    QXL::QXLOperatorPrototype* m_op;
    Done m_done;
    QXL::QXLConnectionInfo m_info;
    QXL::QXLEventLoopSP m_loop;
    QXL::QXLEventLoopPipeSP m_pipe;
    boost::intrusive_ptr<Greeting> m_greeting;
    boost::intrusive_ptr<Expiry> m_expiry;
    boost::intrusive_ptr<Answer> m_answer;
    QXL::QXLAccesserOnceSP m_link;
    bool m_over;
};

typedef boost::intrusive_ptr<AgentLinkAttempt> AgentLinkAttemptSP;
