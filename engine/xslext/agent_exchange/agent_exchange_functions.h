// The agent exchange functions: a stylesheet talks to the agent while it
// runs. It sends messages built from nodes and waits for their answers,
// copies the session's authentication element, reads vocabularies, reports
// a time-out of the request in progress and makes message ids. Each call
// makes its own agent call object over the running operator and frees
// every message before it returns; answers reach the stylesheet as
// documents of the transformation. agent_exchange.cpp registers them in the
// panel's namespace ("kp:").
//
// A wrong argument count reports "invalid number of args <n>", sets XPath
// error 12 and pushes nothing. "logged" below means a line
// "<prefix>:<function>() : <text>" in the main log at error level, after
// which the call answers an empty node-set and the transformation goes on.
#pragma once

#include <string>

#include <libxml/xpath.h>

class TransformationManager;
class xslArgReader;
namespace QXL {
class QXLMessage;
class QXLMessageIterator;
}  // namespace QXL

extern "C" {

// kp:get-voc(): the vocabularies of the cluster's master node, asked of the
// server group manager; kp:get-voc(query [, eids]): one element
// "vocabulary" per vocabulary of the node (the first of the EIDs, this
// node without them), filled from the query's "category" and "id" items.
// The answer is a packet whose "data/system" holds them. Unknown EIDs:
// "eid is unknown" (error); a failed agent call: reported as a warning, the
// transformation goes on; in each case an empty node-set.
void xslGetVoc(xmlXPathParserContextPtr ctxt, int nargs);
// kp:report-progress(message, progress, status, name [, eids [, child id]])
// and kp:report-progress-ex(info, ...): one progress record of the task
// "xslt.<name>" written to the agent's operation log and reported through
// the running operator; the operand environments (and the nodes holding
// them) are described from the environment cache. The info of
// report-progress-ex is a tree (message, name, translate, param); one the
// agent's reader refuses sends nothing. Always an empty node-set.
void xslReportProgress(xmlXPathParserContextPtr ctxt, int nargs);
void xslReportProgressEx(xmlXPathParserContextPtr ctxt, int nargs);
// kp:generate-id(): a new message id.
void xslGenerateId(xmlXPathParserContextPtr ctxt, int nargs);
// kp:veauth(): a document whose root is a copy of the session's "auth"
// element; without one "Failed to get auth data" (or "Failed to find auth
// data in packet") is logged, XPath error 12 set and an empty node-set
// answered.
void xslVeAuth(xmlXPathParserContextPtr ctxt, int nargs);
// kp:send(nodes [, id]): one message per node, sent last first, each under
// the id (a fresh one each without it); the id of the first node's message.
// A failed send: "failed" logged, no further message sent.
void xslSend(xmlXPathParserContextPtr ctxt, int nargs);
// kp:recv([id] [, timeout]): the next message carrying the id (any message
// without one) as a document; a single argument is the time-out. The wait
// ends after the time-out (seconds; without one, the request's time-out
// limit) with the time-out error answer (code 307).
void xslRecv(xmlXPathParserContextPtr ctxt, int nargs);
// kp:xchg(nodes [, id [, timeout]]): sends the messages of all nodes but
// the last (last first), then the last node's message, and answers the
// answer to that one, waiting as kp:recv does. Only the last message
// carries a given id: the others get fresh ones, so that no answer to them
// is taken for the awaited one.
void xslXchg(xmlXPathParserContextPtr ctxt, int nargs);
// kp:report-timeout(seconds): the operator's report of that time-out for
// the request in progress (seconds truncated toward zero); an empty
// node-set outside a request.
void xslReportTimeout(xmlXPathParserContextPtr ctxt, int nargs);
}

// A data packet: an empty message of the operator's protocol, reached
// through an iterator at its "data" element. The owner frees both.
class DataPacket {
public:
    DataPacket() = default;
    explicit DataPacket(QXL::QXLMessageIterator* at) : m_at(at) {}
    ~DataPacket();
    DataPacket(DataPacket&& other) noexcept : m_at(other.m_at) { other.m_at = nullptr; }
    DataPacket(const DataPacket&) = delete;
    DataPacket& operator=(const DataPacket&) = delete;
    DataPacket& operator=(DataPacket&& other) noexcept;

    explicit operator bool() const { return m_at != nullptr; }
    // The iterator (at "data" unless the caller moved it).
    QXL::QXLMessageIterator& at() const { return *m_at; }
    QXL::QXLMessage* message() const;

private:
    void free();

    QXL::QXLMessageIterator* m_at = nullptr;
};

// A new data packet; empty, with nothing left over, when the operator
// cannot make one or it has no "data".
DataPacket newDataPacket(TransformationManager& op);
// The next argument's nodes (a node-set, or a tree's top-level nodes)
// appended under the "data" of a new data packet; empty (the packet freed)
// when the packet cannot be made or the argument cannot be read.
DataPacket popPacket(xslArgReader& args, TransformationManager& op);
