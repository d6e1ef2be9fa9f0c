// Timer handlers: the state the event loop reads.
#include <ctime>

#include "qxl/handlers.h"

namespace QXL {

QXLTimeoutHandlerPrototype::QXLTimeoutHandlerPrototype()
    : m_oneShot(true), m_nextTime(0), m_fixedTime(0), m_period(0), m_tag(0) {}

QXLTimeoutHandlerPrototype::QXLTimeoutHandlerPrototype(unsigned int period, long fixedTime, int tag, bool oneShot)
    : m_oneShot(oneShot), m_nextTime(0), m_fixedTime(fixedTime), m_period(period), m_tag(tag) {}

// A non-zero fixedTime is itself the next moment, and the period is then merely stored. With 0 the
// next moment is counted from now: period 30 set at clock time 1000 gives 1030.
void QXLTimeoutHandlerPrototype::set(long period, long fixedTime) {
    m_period = static_cast<unsigned int>(period);
    if (fixedTime != 0) {
        m_fixedTime = fixedTime;
        m_nextTime = static_cast<time_t>(fixedTime);
    } else {
        m_nextTime = time(nullptr) + static_cast<time_t>(m_period);
    }
}

}  // namespace QXL
