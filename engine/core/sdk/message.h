// QXL::QXLMessage: one agent message. A tree of named elements under one
// root element plus the header fields. Every protocol (the binary one of the
// platform library, QXAXML of the engine) implements this interface; no other
// code knows which protocol a message uses.
//
// Result codes of every int operation: 0 success, -1 not found or failed,
// -2 the iterator has no current node, -3 a path being created or written
// runs through a node that is not an element.
//
// Ownership: whoever holds the pointer owns the message and frees it with
// destroy(), never with delete. The owner type is QXLMessagePtr (below): a
// function that takes a message over takes one by value, one that hands a
// message out returns one. Buffers handed out by serialize and toText are
// malloc'd; the caller frees them.
#pragma once

#include <ctime>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "sdk/auto_destroy.h"

namespace QXL {

class QXLMessageIterator;
class QXLMsgFactory;

// The protocol version the system writes: "4.0.0".
enum { QXL_PROTOCOL_VERSION = 40000 };

// Header type flags.
enum {
    QXL_TYPE_FORWARDED = 0x1,     // cleared by the daemon's agent link before forwarding
    QXL_TYPE_WANT_REPLY = 0x2,    // the sender waits for a reply
    QXL_TYPE_AGENT_DOWN = 0x400,  // a web request that arrived while the agent was unreachable
    QXL_TYPE_HELD = 0x800,        // a reply the daemon holds back until its time (reply_hold.h)
};

class QXLMessage {
public:
    QXLMessage() {}

    virtual int parse(char* text) = 0;
    virtual int create(const char* root) = 0;
    // Frees the message; the only way to free one.
    virtual void destroy();
    // The whole message as a malloc'd buffer; the length counts a trailing NUL
    // for text protocols.
    virtual int serialize(char** out, int* length, const QXLMessageIterator* from, int flag) = 0;
    virtual int serialize(char* buffer, unsigned int* length, const QXLMessageIterator* from) const;
    virtual int parse(const char* buffer, int length, int) = 0;
    // Protocol hook without arguments; the text protocol answers 0.
    virtual int prepare() = 0;
    // The message as XML text (for log dumps), malloc'd.
    virtual char* toText(const QXLMessageIterator* from, const std::string& ns, int version) const;
    virtual void toTextFile(const std::string& file) const;
    // Replaces the content by the parse of an XML text (or appends it below
    // `at` when given).
    virtual void fromText(const char* text, QXLMessageIterator* at);
    virtual int load(const std::string& file) = 0;
    virtual QXLMessage* newInstance() = 0;
    virtual QXLMessageIterator* newIterator() = 0;
    virtual const QXLMessageIterator* newIterator() const = 0;
    virtual QXLMessage* copy(bool shallow) const;

    virtual int getVersion(int& v) const = 0;
    virtual int setVersion(int v) = 0;
    virtual int getTime(time_t& v) const = 0;
    virtual int setTime(time_t v) = 0;
    virtual int getProgress(int& v) const = 0;
    virtual int setProgress(int v) = 0;
    virtual int getLog(int& v) const = 0;
    virtual int setLog(int v) = 0;
    virtual int getType(int& v) const = 0;
    virtual int setType(int v) = 0;
    virtual int getID(std::string& v) const = 0;
    virtual int setID(const std::string& v) = 0;
    virtual int getPriority(int& v) const = 0;
    virtual int setPriority(int v) = 0;
    virtual int getUID(std::string& v) const = 0;
    virtual int setUID(const std::string& v) = 0;
    virtual int getTimeout(int& v) const = 0;
    virtual int setTimeout(int v) = 0;
    virtual int getTimeoutLimit(int& v) const = 0;
    virtual int setTimeoutLimit(int v) = 0;

    // Addressing fields (operator names), kept by the base class inside the
    // tree as the top-level leaves "origin", "target" (addTarget appends a
    // further "target"), "session" and "session_id". The agent protocol's
    // own "src" and "dst" elements are payload and stay apart. A protocol may
    // keep them natively instead (the binary one does).
    virtual std::string getOrigin() const;
    virtual int setOrigin(const std::string& origin);
    virtual std::string getTarget() const;
    virtual int setTarget(const std::string& target);
    virtual int addTarget(const std::string& target);
    // Removes the first target equal to `target`; -1 when there is none.
    virtual int removeTarget(const std::string& target);
    virtual int getSession(std::string& v) const;
    virtual int setSession(const std::string& v);
    virtual int getSessionID(std::string& v) const;
    virtual int setSessionID(const std::string& v);

    virtual const char* getProtocolName() const = 0;

protected:
    virtual ~QXLMessage() {}

public:
    // Consistency check; serialisation fails when it answers non-zero.
    virtual int validate() = 0;
    virtual void multiReference() const {}
    virtual void attach(QXLMessage* other) = 0;
    virtual int detach() = 0;
    virtual QXLMessage* release() = 0;
    virtual QXLMessage* hardcopy() const;
    virtual int parseDeferred() = 0;
    virtual bool isParsed() const = 0;

    // The factory of this message's protocol (from the protocol registry).
    boost::intrusive_ptr<QXLMsgFactory> getFactory() const;
    // A new reply to this request: same protocol, root "packet", the
    // request's id, target = the request's origin, origin = `origin`,
    // version 40000.
    QXLMessage* genReply(const std::string& origin) const;

    QXLMessage(const QXLMessage&) = delete;
    QXLMessage& operator=(const QXLMessage&) = delete;
};

// The one owner of a message: moving hands the message on and leaves the
// source empty; the last owner frees it with destroy().
typedef auto_destroy<QXLMessage> QXLMessagePtr;

}  // namespace QXL
