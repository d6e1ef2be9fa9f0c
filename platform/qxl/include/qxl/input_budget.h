// A bound on the bytes a group of pipes holds read and not yet cut into
// messages, that is, on the messages still arriving on all of them
// together. A pipe's own maximum message size bounds one connection; a
// server with many connections needs a bound on their sum as well, or peers
// that each leave a long message unfinished make it hold all of them.
//
// Each pipe of the group (QXLBufferedPipePrototype::setInputBudget) reports
// what it holds after every change. A read that takes the group past the
// bound makes room by ending the pipe that holds the most: another pipe is
// closed at once, and when the reading pipe itself holds the most, its read
// fails. This goes on until the group is within the bound again, so a peer
// that sends its messages promptly keeps working while the ones that hold
// the most unfinished bytes are the ones that go.
//
// The pipes of one budget serve one event loop, on its thread: ending
// another pipe takes that pipe's lock while the reading pipe holds its own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include <boost/intrusive_ptr.hpp>

#include "sdk/lock.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLBufferedPipePrototype;

class QXLInputBudget : public virtual QXLRefCounter {
public:
    // Told of each pipe ended to make room, just before it is closed (or
    // its read fails): the bytes it held, and the bytes the whole group
    // held then.
    typedef std::function<void(QXLBufferedPipePrototype& pipe, size_t held, size_t total)> EndHandler;

    explicit QXLInputBudget(size_t limit);
    ~QXLInputBudget() override;

    size_t getLimit() const;
    // Applies from the next read on.
    void setLimit(size_t bytes);
    void onEnd(const EndHandler& handler);

    // Bytes the group holds now, and how many of its pipes hold any.
    size_t held() const;
    size_t holders() const;

    // For the pipes of the group: `pipe` holds `bytes` now (0: none, and
    // the budget forgets it).
    void update(QXLBufferedPipePrototype* pipe, size_t bytes);
    // After `pipe` read: ends the pipes holding the most until the group is
    // within the bound. False when `pipe` itself has to end: the caller
    // fails its read.
    bool makeRoom(QXLBufferedPipePrototype* pipe);

private:
    mutable QXLLock m_lock;
    size_t m_limit;
    size_t m_total;
    std::map<QXLBufferedPipePrototype*, size_t> m_held;
    EndHandler m_onEnd;
};

typedef boost::intrusive_ptr<QXLInputBudget> QXLInputBudgetSP;

}  // namespace QXL
