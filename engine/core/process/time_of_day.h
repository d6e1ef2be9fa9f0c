// QXCPTimeOfDay: whole seconds and a fraction in units of 100 ns.
#pragma once

class QXCPTimeOfDay {
public:
    QXCPTimeOfDay() : m_seconds(0), m_fraction(0) {}
    QXCPTimeOfDay(int seconds, int fraction) : m_seconds(seconds), m_fraction(fraction) {}

    static QXCPTimeOfDay now();
    int seconds() const { return m_seconds; }
    int fraction() const { return m_fraction; }
    // a -= b; leaves a unchanged when b is later than a.
    QXCPTimeOfDay& operator-=(const QXCPTimeOfDay& b);
    QXCPTimeOfDay operator-(const QXCPTimeOfDay& b) const;

private:
    int m_seconds;
    int m_fraction;  // 0..9999999
};
