// HeldReplies: replies of the daemon's own operators that wait in the
// director until their time (reply_hold.h), so that a paced answer holds
// no worker: the worker that made it is free at once, and the reply waits
// here on the director's event loop, on its thread.
//
// One millisecond timer stands armed for the earliest reply. Replies
// due at the same time leave in the order they came. No reply waits
// longer than kLongestHold from when it is held, whatever time it names.
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/event_loop.h"
#include "millisecond_timer.h"
#include "reply_hold.h"
#include "sdk/message.h"

class HeldReplies {
public:
    // What becomes of a reply at its time: routed as it would have been
    // without the hold.
    typedef std::function<void(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from)> Release;

    static constexpr std::chrono::seconds kLongestHold{60};

    explicit HeldReplies(Release release);
    // Drops what is held and leaves the loop.
    ~HeldReplies();
    HeldReplies(const HeldReplies&) = delete;
    HeldReplies& operator=(const HeldReplies&) = delete;

    // Holds `message` (from `from`) until `until` in `loop`. A time that
    // has come hands it back: the caller sends it at once; so it does
    // when the timer cannot be set up (logged). Null when held.
    QXL::QXLMessagePtr hold(const QXL::QXLEventLoopSP& loop, QXL::QXLMessagePtr message,
                            const QXL::QXLAccesserSP& from, ReplyHoldClock::time_point until);
    size_t size() const { return m_held.size(); }
    // Drops every held reply and leaves the loop.
    void clear();

private:
    struct Held {
        QXL::QXLMessagePtr message;
        QXL::QXLAccesserSP from;
    };

    // Releases what is due and arms the timer for the next.
    void due();
    void arm();

    Release m_release;
    std::multimap<ReplyHoldClock::time_point, Held> m_held;
    QXL::QXLEventLoopSP m_loop;
    MillisecondTimer m_timer;
};
