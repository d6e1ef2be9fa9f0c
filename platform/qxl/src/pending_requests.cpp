// QXLPendingRequests: pending requests by id, with time-outs.
#include <ctime>

#include "qxl/pending_requests.h"

namespace QXL {

// Keeps requests by id until they are taken or their time runs out, and hands the expired ones to
// a callback. Every removal goes through takeEntry, which also detaches the entry's timer. Each
// entry has a serial number that its timer carries too, so a timer left from an earlier request
// can't expire a later one with the same id. The timer holds a plain pointer to the table, so it
// must be told to forget it before the table goes; the destructor sees to that through takeAll.
class QXLPendingRequests::Timer : public QXLTimeoutHandlerPrototype {
public:
    Timer(QXLPendingRequests* table, const std::string& id, unsigned long long serial)
        : m_table(table), m_id(id), m_serial(serial) {}
    void timeoutEvent() override {
        if (m_table) m_table->expire(m_id, m_serial);
    }
    void forget() { m_table = nullptr; }

private:
    QXLPendingRequests* m_table;
    std::string m_id;
    unsigned long long m_serial;
};

QXLPendingRequests::QXLPendingRequests(const QXLEventLoopSP& loop, const Expired& expired)
    : m_loop(loop), m_expired(expired), m_nextSerial(0) {}

QXLPendingRequests::~QXLPendingRequests() { takeAll(); }

QXLMessagePtr QXLPendingRequests::add(QXLMessagePtr request) {
    if (!request) return QXLMessagePtr();
    std::string id;
    // A request without an id can't be stored and comes straight back. The caller thus gets its
    // own request, an earlier one that was replaced, or null when there is nothing left to look
    // after.
    if (request->getID(id) != 0 || id.empty()) return request;
    QXLMessagePtr earlier = take(id);

    Entry entry;
    // Adding "a" twice to a new table gives the serials 1 and 2. If the first timer still fires,
    // expire compares 1 with 2 and leaves the entry alone.
    entry.serial = ++m_nextSerial;
    int type = 0, timeout = 0;
    // Only a request that wants a reply and has a positive timeout gets a timer, and only if there
    // is a loop. Others stay until they are taken.
    if (m_loop && request->getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) && request->getTimeout(timeout) == 0 &&
        timeout > 0) {
        entry.timer = new Timer(this, id, entry.serial);
        entry.timer->set(timeout, 0);
        m_loop->addHandler(entry.timer);
    }
    entry.request = std::move(request);
    m_entries[id] = std::move(entry);
    return earlier;
}

QXLMessagePtr QXLPendingRequests::takeEntry(std::map<std::string, Entry>::iterator it) {
    // Moved out before the erase, which destroys the stored entry and makes the iterator invalid.
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    if (entry.timer) {
        // Cut off before the loop is told, so an event that still arrives finds no table and does
        // nothing.
        entry.timer->forget();
        if (m_loop) m_loop->delHandler(entry.timer);
    }
    return std::move(entry.request);
}

QXLMessagePtr QXLPendingRequests::take(const std::string& id) {
    auto it = m_entries.find(id);
    return it == m_entries.end() ? QXLMessagePtr() : takeEntry(it);
}

const QXLMessage* QXLPendingRequests::find(const std::string& id) const {
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : it->second.request.get();
}

std::vector<QXLMessagePtr> QXLPendingRequests::takeAll() {
    std::vector<QXLMessagePtr> all;
    while (!m_entries.empty()) all.push_back(takeEntry(m_entries.begin()));
    return all;
}

long QXLPendingRequests::secondsLeft(const std::string& id) const {
    auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->second.timer) return -1;
    long left = static_cast<long>(it->second.timer->getNextTime() - time(nullptr));
    // A request that is overdue but not yet expired gives 0, so -3 becomes 0; -1 is kept for no
    // entry or no timer.
    return left > 0 ? left : 0;
}

void QXLPendingRequests::expire(const std::string& id, unsigned long long serial) {
    auto it = m_entries.find(id);
    // A timer of a request that was replaced or answered meanwhile is stale.
    if (it == m_entries.end() || it->second.serial != serial) return;
    // Removed before the callback runs, so the callback may add a request with the same id again.
    QXLMessagePtr request = takeEntry(it);
    if (m_expired) m_expired(std::move(request));
}

}  // namespace QXL
