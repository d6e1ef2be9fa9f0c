// QXLInputBudget: the bytes of unfinished messages of a group of pipes, and
// the pipes ended when the group holds too many.
#include "qxl/input_budget.h"

#include "qxl/pipe.h"

namespace QXL {

QXLInputBudget::QXLInputBudget(size_t limit) : m_limit(limit), m_total(0) {}

// Every pipe of the group holds a pointer to its budget: none is left.
QXLInputBudget::~QXLInputBudget() {}

size_t QXLInputBudget::getLimit() const {
    QXLGuard guard(m_lock);
    return m_limit;
}

void QXLInputBudget::setLimit(size_t bytes) {
    QXLGuard guard(m_lock);
    m_limit = bytes;
}

void QXLInputBudget::onEnd(const EndHandler& handler) {
    QXLGuard guard(m_lock);
    m_onEnd = handler;
}

size_t QXLInputBudget::held() const {
    QXLGuard guard(m_lock);
    return m_total;
}

size_t QXLInputBudget::holders() const {
    QXLGuard guard(m_lock);
    return m_held.size();
}

void QXLInputBudget::update(QXLBufferedPipePrototype* pipe, size_t bytes) {
    QXLGuard guard(m_lock);
    std::map<QXLBufferedPipePrototype*, size_t>::iterator entry = m_held.find(pipe);
    if (entry != m_held.end()) {
        m_total -= entry->second;
        if (bytes == 0) {
            m_held.erase(entry);
            return;
        }
        entry->second = bytes;
    } else if (bytes > 0) {
        m_held[pipe] = bytes;
    }
    m_total += bytes;
}

bool QXLInputBudget::makeRoom(QXLBufferedPipePrototype* pipe) {
    for (;;) {
        QXLBufferedPipePrototype* most = nullptr;
        size_t mostHeld = 0, total = 0;
        EndHandler onEnd;
        {
            QXLGuard guard(m_lock);
            if (m_total <= m_limit) return true;
            // The reading pipe first among equals: it is the one that made
            // the group go past the bound.
            for (const auto& entry : m_held)
                if (entry.second > mostHeld || (entry.second == mostHeld && entry.first == pipe)) {
                    most = entry.first;
                    mostHeld = entry.second;
                }
            total = m_total;
            onEnd = m_onEnd;
        }
        if (!most) return true;
        if (onEnd) onEnd(*most, mostHeld, total);
        if (most == pipe) return false;
        // The count is 0 only while the pipe is being destroyed, which
        // takes it out of the group.
        if (most->refCount() > 0) {
            boost::intrusive_ptr<QXLBufferedPipePrototype> keep(most);
            keep->forceClose();
        }
        // A pipe that holds its bytes even closed (handed over, say) no
        // longer counts: room must be made all the same.
        update(most, 0);
    }
}

}  // namespace QXL
