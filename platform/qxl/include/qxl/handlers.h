// The callbacks of the transport layer: task handlers (what a pipe does with
// the messages it reads), time-out handlers (timers of the event loop) and
// I/O handlers (what the event loop calls when a descriptor is ready).
// All are reference counted and held by boost::intrusive_ptr.
#pragma once

#include <ctime>

#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

// Outcome codes handed to QXLTaskHandlerPrototype::connectionLost and to
// request handlers.
enum {
    QXL_OUTCOME_TIMEOUT = -2,    // the request timed out
    QXL_OUTCOME_CANCELLED = -3,  // the request was cancelled
    QXL_OUTCOME_CLOSED = -4,     // the connection was closed (end of stream, or closed by its owner)
    QXL_OUTCOME_BROKEN = -5,     // the connection broke (I/O error, bytes that are no message, peer gone mid-message)
};

// Gets the messages of one connection: replies to a post, messages of a
// subscription, or everything else (the pipe's default handler).
class QXLTaskHandlerPrototype : public virtual QXLRefCounter {
public:
    // One incoming message; the handler takes it over and frees it with
    // destroy(). May be null (no message to give): handlers must accept that.
    virtual void handle(QXLMessage* message) = 0;
    // No (further) message will come through this handler: the connection
    // ended, or the request it waited for was forgotten. `code` is one of the
    // QXL_OUTCOME_* values, never 0.
    virtual void connectionLost(int code) = 0;
    // The pipe's queue of outgoing bytes has drained (told to the default
    // handler).
    virtual void writeFinished() {}
    // Completion of a raw read (a pipe in raw mode hands over the bytes it
    // read). 1: go on as before. The pipes of this library have no raw mode.
    virtual int readFinished(char* buffer, int length, int* consumed) {
        (void)buffer, (void)length, (void)consumed;
        return 1;
    }
    virtual ~QXLTaskHandlerPrototype() {}
};

// A timer of the event loop, with a resolution of one second. The loop calls
// timeoutEvent() once the current time (time(NULL)) reaches the next fire
// time. A one-shot timer (the flag, true by default) leaves the loop when it
// fires; a periodic one is re-armed `period` seconds after the time it was
// due (a period of 0 makes every timer one-shot).
class QXLTimeoutHandlerPrototype : public virtual QXLRefCounter {
public:
    // One-shot, period 0, no fixed time, next fire time 0 (fires at once
    // unless set() is called).
    QXLTimeoutHandlerPrototype();
    QXLTimeoutHandlerPrototype(unsigned int period, long fixedTime, int tag, bool oneShot);
    virtual ~QXLTimeoutHandlerPrototype() {}

    // The timer fired.
    virtual void timeoutEvent() = 0;

    // Stores the period; a fixed time other than 0 becomes both the fixed
    // and the next fire time, otherwise the next fire time is now + period
    // (and the fixed time stays as it was).
    void set(long period, long fixedTime);

    bool isOneShot() const { return m_oneShot; }
    void setOneShot(bool oneShot) { m_oneShot = oneShot; }
    time_t getNextTime() const { return m_nextTime; }
    void setNextTime(time_t t) { m_nextTime = t; }
    long getFixedTime() const { return m_fixedTime; }
    unsigned int getPeriod() const { return m_period; }
    // The caller's own number; the loop never reads it.
    int getTag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    bool m_oneShot;
    time_t m_nextTime;
    long m_fixedTime;
    unsigned int m_period;
    int m_tag;
};

// Readiness bits of an I/O registration.
enum {
    QXL_IO_READ = 1,   // readable, or end of stream / hang-up (a read tells which)
    QXL_IO_WRITE = 2,  // writable
    QXL_IO_ERROR = 4,  // error condition on the descriptor
};

// What the event loop calls for a registered descriptor.
class QXLIOHandlerPrototype : public virtual QXLRefCounter {
public:
    // `events`: QXL_IO_* bits. May be called once more after the handler
    // removed the descriptor from another thread: check the descriptor.
    virtual void ioReady(int fd, int events) = 0;
    // The loop is being closed down (QXLEventLoopPrototype::closeAll): give
    // the descriptor up.
    virtual void closeHandle() {}
    virtual ~QXLIOHandlerPrototype() {}
};

}  // namespace QXL
