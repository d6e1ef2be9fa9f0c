/*
 * Holds the queued events once and hands them to sessions by cursor position. Positions count from
 * the present front, so whatever erases items there must also move the cursors, as shiftQueue()
 * and reset() do. Marks count from the first item ever queued instead: m_erased converts between
 * the two, and m_resets tells marks taken before a reset from later ones. A reader either takes
 * events at once with takeNewEvents(), or calls peekNewEvents() and then commit() after they are
 * handed out.
 */
#include "watchable_queue.h"

#include <algorithm>

#include "protocol/log_masking.h"
#include "logger.h"

namespace {
const int kTrace = 7;
}  // namespace

QXCPWatchableQueue::QXCPWatchableQueue()
    : m_cursorTimeout(DEFAULT_CURSOR_TIMEOUT), m_limit(DEFAULT_LIMIT), m_erased(0), m_resets(0) {}

QXCPWatchableQueue::~QXCPWatchableQueue() {
    // The map holds plain pointers that the queue owns, so each removal of an entry needs its own
    // delete.
    for (auto& entry : m_cursors) delete entry.second;
}

int QXCPWatchableQueue::push(const QXCPWatcherEventSP& event) {
    if (m_events.size() >= static_cast<unsigned int>(m_limit)) return 1;
    m_events.push_back(event);
    return 0;
}

void QXCPWatchableQueue::reset() {
    // Added before the clear, while the size still tells how many items go.
    m_erased += m_events.size();
    m_events.clear();
    ++m_resets;
    for (auto& entry : m_cursors) entry.second->position = 0;
}

bool QXCPWatchableQueue::hasCursor(const std::string& session) const {
    return m_cursors.find(session) != m_cursors.end();
}

QXCPWatchableQueue::Cursor* QXCPWatchableQueue::getCursor(const std::string& session) {
    auto it = m_cursors.find(session);
    if (it != m_cursors.end()) return it->second;
    // A cursor's key is the session's ticket.
    mainLog.log(kTrace, "QXCPWatchableQueue::getCursor: create new cursor with key %s",
                masked_ticket(session).c_str());
    // Starting at the end means a new session gets only events pushed from now on; with 5 items
    // queued its position is 5.
    Cursor* cursor = new Cursor{size(), m_cursorTimeout, now()};
    m_cursors[session] = cursor;
    return cursor;
}

int QXCPWatchableQueue::takeNewEvents(const std::string& session, Events& out) {
    Cursor* cursor = getCursor(session);
    const unsigned int begin = cursor->position, end = size();
    // Returns before lastAccess is set, so a poll that finds nothing does not extend the cursor's
    // life.
    if (begin >= end) return 0;
    cursor->position = end;
    cursor->lastAccess = now();
    out.insert(out.end(), m_events.begin() + begin, m_events.end());
    return 0;
}

QXCPWatchableQueue::Mark QXCPWatchableQueue::peekNewEvents(const std::string& session, Events& out) const {
    const Mark mark{m_resets, m_erased + m_events.size()};
    auto it = m_cursors.find(session);
    if (it == m_cursors.end()) return mark;
    const unsigned int begin = it->second->position;
    if (begin < size()) out.insert(out.end(), m_events.begin() + begin, m_events.end());
    return mark;
}

void QXCPWatchableQueue::commit(const std::string& session, const Mark& mark) {
    auto it = m_cursors.find(session);
    if (it == m_cursors.end() || mark.resets != m_resets) return;
    // With 10 erased and 5 queued, a mark ends at 15. If a cleanup then erases 3, the result is 15
    // - 13 = 2, the same place in the shorter queue. A mark whose items are all gone gives 0 and
    // not a wrapped difference.
    const unsigned long long relative = mark.end > m_erased ? mark.end - m_erased : 0;
    const unsigned int position = static_cast<unsigned int>(std::min<unsigned long long>(relative, size()));
    Cursor* cursor = it->second;
    if (position <= cursor->position) return;
    cursor->position = position;
    cursor->lastAccess = now();
}

void QXCPWatchableQueue::dropCursor(const std::string& session) {
    auto it = m_cursors.find(session);
    if (it == m_cursors.end()) return;
    delete it->second;
    m_cursors.erase(it);
}

void QXCPWatchableQueue::dropExpiredCursors() {
    const time_t t = now();
    for (auto it = m_cursors.begin(); it != m_cursors.end();) {
        Cursor* cursor = it->second;
        const long idle = static_cast<long>(t - cursor->lastAccess);
        // The limit itself is still allowed: with a time-out of 60, a cursor idle for 60 seconds
        // stays and one idle for 61 goes.
        if (idle > cursor->timeout) {
            mainLog.log(kTrace,
                        "QXCPWatchableQueue::dropExpiredCursors: drop expired cursor for %s, inactive for %d "
                        "secs. with timeout %d secs.",
                        masked_ticket(it->first).c_str(), static_cast<int>(idle), cursor->timeout);
            delete cursor;
            // Comes after the log line, which still reads the key; erase() supplies the next valid
            // iterator.
            it = m_cursors.erase(it);
        } else {
            ++it;
        }
    }
}

QXCPWatchableQueue::Cursor* QXCPWatchableQueue::minCursor() {
    Cursor* least = nullptr;
    for (auto& entry : m_cursors)
        if (!least || entry.second->position < least->position) least = entry.second;
    return least;
}

void QXCPWatchableQueue::eraseFront(unsigned int n) {
    // Cut down first, so that the erase stays in range and m_erased grows by the number of items
    // really removed.
    n = std::min(n, size());
    m_events.erase(m_events.begin(), m_events.begin() + n);
    m_erased += n;
}

void QXCPWatchableQueue::shiftQueue(unsigned int n) {
    eraseFront(n);
    // Positions are unsigned, so the subtraction is capped. After a shift by 3, a cursor at 5
    // moves to 2 and one at 1 moves to 0.
    for (auto& entry : m_cursors) entry.second->position -= std::min(entry.second->position, n);
}

void QXCPWatchableQueue::cleanupQueue() {
    // Goes first, because an abandoned cursor with a low position would otherwise hold back the
    // erasing for all sessions.
    dropExpiredCursors();
    if (m_cursors.empty()) {
        mainLog.log(kTrace, "QXCPWatchableQueue::cleanupQueue: no cursors found, clear queue, %d events dropped",
                    static_cast<int>(size()));
        eraseFront(size());
        return;
    }
    Cursor* least = minCursor();
    // The slowest cursor still needs the first item, so nothing can be erased yet.
    if (!least || least->position == 0) return;
    const unsigned int n = std::min(least->position, size());
    mainLog.log(kTrace, "QXCPWatchableQueue::cleanupQueue: cursors found, shift queue on %d positions",
                static_cast<int>(n));
    shiftQueue(n);
}
