// QXL::QXLPendingRequests: requests that wait for their answer, found by
// id, each with a time-out of its own in an event loop.
//
// Entries live under a serial number of their own; the id only finds them.
// A second request with an id that is still pending takes the id over: the
// earlier request is handed back to the caller (add's answer) and its timer
// dropped, so one request's time-out can never fire for, answer or free
// another that happens to carry the same id.
//
// A request gets a timer when it wants a reply (type bit 0x2) and its
// time-out header is positive (seconds, counted from add): when it passes
// first, the request is taken out of the table and handed to the `expired`
// callback, which owns it from then on (and answers the requester, for
// example with error 307 "message processing was timeouted").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/event_loop.h"
#include "qxl/handlers.h"
#include "sdk/message.h"

namespace QXL {

class QXLPendingRequests {
public:
    typedef std::function<void(QXLMessagePtr request)> Expired;

    // Without a loop no timer is ever armed.
    QXLPendingRequests(const QXLEventLoopSP& loop, const Expired& expired);
    // Drops every timer and frees what is still pending.
    ~QXLPendingRequests();
    QXLPendingRequests(const QXLPendingRequests&) = delete;
    QXLPendingRequests& operator=(const QXLPendingRequests&) = delete;

    // Keeps the request under its id. Answers the earlier request of that
    // id, taken out, or null. A request without an id is not kept: it is
    // answered back.
    QXLMessagePtr add(QXLMessagePtr request);
    // The pending request of that id, taken out (its timer is dropped), or
    // null.
    QXLMessagePtr take(const std::string& id);
    // The pending request of that id, still in the table; null when none.
    const QXLMessage* find(const std::string& id) const;
    // Every pending request, taken out, in id order.
    std::vector<QXLMessagePtr> takeAll();
    size_t size() const { return m_entries.size(); }
    // Seconds from now until the request of that id expires; -1 when it has
    // no timer or is not pending.
    long secondsLeft(const std::string& id) const;

private:
    class Timer;
    struct Entry {
        unsigned long long serial;
        QXLMessagePtr request;
        boost::intrusive_ptr<Timer> timer;
    };

    void expire(const std::string& id, unsigned long long serial);
    QXLMessagePtr takeEntry(std::map<std::string, Entry>::iterator it);

    QXLEventLoopSP m_loop;
    Expired m_expired;
    std::map<std::string, Entry> m_entries;
    unsigned long long m_nextSerial;
};

}  // namespace QXL
