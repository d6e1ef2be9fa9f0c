#include "time_of_day.h"

#include <sys/time.h>

namespace {
const int FRACTIONS_PER_SECOND = 10000000;
}

QXCPTimeOfDay QXCPTimeOfDay::now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return QXCPTimeOfDay(static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec) * 10);
}

QXCPTimeOfDay& QXCPTimeOfDay::operator-=(const QXCPTimeOfDay& b) {
    // A negative duration has no meaning for the profile or the header, so
    // an earlier minuend stays as it is.
    if (m_seconds < b.m_seconds) return *this;
    if (m_seconds == b.m_seconds && m_fraction < b.m_fraction) return *this;
    if (m_fraction < b.m_fraction) {
        m_fraction += FRACTIONS_PER_SECOND;
        m_seconds -= 1;
    }
    m_seconds -= b.m_seconds;
    m_fraction -= b.m_fraction;
    return *this;
}

QXCPTimeOfDay QXCPTimeOfDay::operator-(const QXCPTimeOfDay& b) const {
    QXCPTimeOfDay result(*this);
    result -= b;
    return result;
}
