/*
 * Parks messages in a map sorted by time and keeps one timer armed for its first key. hold()
 * touches the timer only for a new earliest time; due() takes out what has come, arms for the
 * rest, then calls the release callback. Nothing here is locked, so calls must stay on the loop's
 * thread.
 */
#include "held_replies.h"

#include <vector>

HeldReplies::HeldReplies(Release release)
    : m_release(std::move(release)), m_timer([this] { due(); }, [this] {
          m_held.clear();
          m_loop.reset();
      }) {}

HeldReplies::~HeldReplies() { clear(); }

void HeldReplies::clear() {
    m_held.clear();
    m_timer.close();
    m_loop.reset();
}

QXL::QXLMessagePtr HeldReplies::hold(const QXL::QXLEventLoopSP& loop, QXL::QXLMessagePtr message,
                                     const QXL::QXLAccesserSP& from, ReplyHoldClock::time_point until) {
    const ReplyHoldClock::time_point now = ReplyHoldClock::now();
    if (!message || until <= now) return message;
    if (until > now + kLongestHold) until = now + kLongestHold;
    const bool earliest = m_held.empty() || until < m_held.begin()->first;
    // Armed before the insert, so on failure the map is unchanged and the caller gets its message
    // back.
    if (earliest && !m_timer.arm(loop, until)) return message;
    if (!m_loop) m_loop = loop;
    m_held.emplace(until, Held{std::move(message), from});
    return QXL::QXLMessagePtr();
}

void HeldReplies::arm() {
    if (m_held.empty())
        m_timer.disarm();
    else
        m_timer.arm(m_loop, m_held.begin()->first);
}

void HeldReplies::due() {
    // Taken out first: routing a reply may hold another one.
    std::vector<Held> ready;
    const ReplyHoldClock::time_point now = ReplyHoldClock::now();
    while (!m_held.empty() && m_held.begin()->first <= now) {
        ready.push_back(std::move(m_held.begin()->second));
        m_held.erase(m_held.begin());
    }
    // Runs before the releases, so a hold() made inside one finds map and timer in step.
    arm();
    for (Held& held : ready) m_release(std::move(held.message), held.from);
}
