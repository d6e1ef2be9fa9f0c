// QXCPWatchableQueue: the watcher's one queue of items, shared by every web
// session that polls it. Items are not copied per session: each session
// has a cursor, the index of the first item it has not been handed. A
// periodic cleanup drops cursors idle for longer than their time-out and
// erases the items every remaining cursor has passed; a limit on the number
// of items bounds the queue (the watcher empties it when the limit is met).
//
// Used from the watcher's event loop only: no lock.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "watcher_event.h"

class QXCPWatchableQueue {
public:
    enum {
        DEFAULT_CURSOR_TIMEOUT = 60,
        DEFAULT_LIMIT = 200,
    };

    struct Cursor {
        unsigned int position;  // first item not handed out yet
        int timeout;            // seconds; the queue's time-out when made
        time_t lastAccess;      // made, or last handed items
    };

    // A place in the queue that outlives shifts: an answer written later
    // moves its session's cursor to the place its items were read up to.
    struct Mark {
        unsigned long long resets;  // resets of the queue when read
        unsigned long long end;     // items ever erased from the front + queued
    };

    typedef std::vector<QXCPWatcherEventSP> Events;

    QXCPWatchableQueue();
    virtual ~QXCPWatchableQueue();
    QXCPWatchableQueue(const QXCPWatchableQueue&) = delete;
    QXCPWatchableQueue& operator=(const QXCPWatchableQueue&) = delete;

    unsigned int size() const { return static_cast<unsigned int>(m_events.size()); }
    unsigned int cursorCount() const { return static_cast<unsigned int>(m_cursors.size()); }
    const Events& events() const { return m_events; }

    // 0 added; 1 refused because the queue holds `limit` items already.
    int push(const QXCPWatcherEventSP& event);
    // Erases every item and sends every cursor back to the start.
    void reset();

    bool hasCursor(const std::string& session) const;
    // The session's cursor, made at the end of the queue when missing.
    Cursor* getCursor(const std::string& session);
    // Appends the session's new items to `out` and moves its cursor past
    // them (made when missing, taking nothing). Always 0.
    int takeNewEvents(const std::string& session, Events& out);
    // Appends the new items of a session that has a cursor, leaving the
    // cursor where it is; the mark to give to commit() once they are handed
    // out.
    Mark peekNewEvents(const std::string& session, Events& out) const;
    // Moves the session's cursor up to the mark (never back, never past the
    // end) and counts it as an access. Nothing when the session lost its
    // cursor or the queue was reset since the mark was taken: the session
    // then starts again where those left it.
    void commit(const std::string& session, const Mark& mark);
    void dropCursor(const std::string& session);
    void dropExpiredCursors();
    // The cursor with the smallest position (the first in session order);
    // null without cursors.
    Cursor* minCursor();
    // Erases the first n items (all when fewer) and moves every cursor back
    // by as many, never below 0.
    void shiftQueue(unsigned int n);
    // The periodic cleanup: expired cursors go, then the items every cursor
    // has passed (all of them when no cursor is left).
    void cleanupQueue();

    void setCursorTimeout(int seconds) { m_cursorTimeout = seconds; }
    int getCursorTimeout() const { return m_cursorTimeout; }
    void setLimit(int limit) { m_limit = limit; }
    int getLimit() const { return m_limit; }

protected:
    // The clock of the cursors (tests replace it).
    virtual time_t now() const { return time(nullptr); }

private:
    void eraseFront(unsigned int n);

    Events m_events;
    std::map<std::string, Cursor*> m_cursors;
    int m_cursorTimeout;
    int m_limit;
    unsigned long long m_erased;
    unsigned long long m_resets;
};
