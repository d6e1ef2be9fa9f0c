// The closed base of synchronous connections: the queue of received
// messages by id and the waits on it.
#include <vector>

#include "sdk/access.h"
#include "protocol/time_text.h"

namespace QXL {

QXLSyncConnectionPrototype::~QXLSyncConnectionPrototype() {}

int QXLSyncConnectionPrototype::forgetAll(int) {
    QXLGuard guard(m_lock);
    m_queue.clear();
    return 0;
}

// Several messages may be queued under one id, and the whole range goes; -1 means there was none.
int QXLSyncConnectionPrototype::forgetMsg(const std::string& id, int) {
    QXLGuard guard(m_lock);
    auto range = m_queue.equal_range(id);
    if (range.first == range.second) return -1;
    m_queue.erase(range.first, range.second);
    return 0;
}

int QXLSyncConnectionPrototype::post(QXLMessage* msg, std::string& id) {
    if (!msg) return -1;
    QXLGuard guard(m_lock);
    return send(msg, id);
}

// The queue owns msg from here on, until a wait hands it out or a forget call drops it.
int QXLSyncConnectionPrototype::queueMessage(QXLMessage* msg) {
    if (!msg) return -1;
    std::string id;
    msg->getID(id);
    QXLGuard guard(m_lock);
    m_queue.insert(std::make_pair(id, QXLMessagePtr(msg)));
    return 0;
}

// Returns a message the caller then owns, or null when the time is up or waitData fails. With
// m_timeout 0 or less there is no deadline. The deadline is checked after the queue, so a message
// that came with the last wait is still returned.
QXLMessage* QXLSyncConnectionPrototype::waitForMsg() {
    const time_t deadline = m_timeout > 0 ? time(nullptr) + m_timeout : 0;
    for (;;) {
        {
            // The lock is given up before waitData, so that queueMessage can take it during the
            // wait.
            QXLGuard guard(m_lock);
            if (!m_queue.empty()) {
                QXLMessage* msg = m_queue.begin()->second.release();
                m_queue.erase(m_queue.begin());
                return msg;
            }
        }
        if (deadline && time(nullptr) >= deadline) return nullptr;
        if (waitData() != 0) return nullptr;
    }
}

QXLMessage* QXLSyncConnectionPrototype::waitForMsg(const std::string& id) {
    const time_t deadline = m_timeout > 0 ? time(nullptr) + m_timeout : 0;
    for (;;) {
        {
            QXLGuard guard(m_lock);
            auto it = m_queue.find(id);
            if (it != m_queue.end()) {
                // Released first, since erasing the entry would otherwise delete the message.
                QXLMessage* msg = it->second.release();
                m_queue.erase(it);
                return msg;
            }
        }
        if (deadline && time(nullptr) >= deadline) return nullptr;
        if (waitData() != 0) return nullptr;
    }
}

}  // namespace QXL
