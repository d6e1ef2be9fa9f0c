// Time profiling: a measured scope writes one "time_profile:" line to
// mainLog with its name, the wall-clock time it took and the user and system
// CPU time the process spent meanwhile. Measurements are kept per thread;
// with profiling off nothing is measured and nothing is written.
#pragma once

#include <set>
#include <string>

#include "time_of_day.h"

// Fills the process's user and system CPU times; 0, or -1 (logged).
int get_process_times(QXCPTimeOfDay& user, QXCPTimeOfDay& system);

// The application's profile flag. QXCPApplication::setProfiling sets it; the
// guards read it once, when they are made.
bool qxcp_profiling_enabled();
void qxcp_set_profiling_enabled(bool on);

// A named point of a measurement. Every construction takes the next number
// of a process-wide sequence; copies keep the source's number, and points
// are ordered by it.
class QXCPCheckPoint {
public:
    QXCPCheckPoint();
    explicit QXCPCheckPoint(const std::string& name);
    QXCPCheckPoint(const QXCPCheckPoint&) = default;
    QXCPCheckPoint& operator=(const QXCPCheckPoint&) = default;
    virtual ~QXCPCheckPoint() {}

    // The profile text of the point, as of the moment of the call.
    virtual std::string report() const = 0;

    const std::string& name() const { return m_name; }
    int sequence() const { return m_sequence; }
    bool operator<(const QXCPCheckPoint& other) const { return m_sequence < other.m_sequence; }

private:
    std::string m_name;
    int m_sequence;
};

class QXCPTimeCheckPoint : public QXCPCheckPoint {
public:
    // A placeholder: all three times are the current time of day.
    QXCPTimeCheckPoint();
    // A started point: the wall clock now and the process times now (0 when
    // they cannot be read).
    explicit QXCPTimeCheckPoint(const std::string& name);
    QXCPTimeCheckPoint(const QXCPTimeCheckPoint&) = default;
    QXCPTimeCheckPoint& operator=(const QXCPTimeCheckPoint&) = default;

    // "time_profile:<name>:<elapsed>[:<user>:<system>]", each time as
    // seconds "." seven-digit fraction; the CPU times only when they can be
    // read.
    std::string report() const override;

    const QXCPTimeOfDay& startTime() const { return m_start; }

private:
    QXCPTimeOfDay m_start;
    QXCPTimeOfDay m_user;
    QXCPTimeOfDay m_system;
};

// The calling thread's open measurements.
class QXCPTimeProfilePrototype {
public:
    static QXCPTimeProfilePrototype& current();

    // Opens a measurement of that name; answers a copy of its point.
    QXCPTimeCheckPoint start(const std::string& name);
    // Writes the point's line and closes it; a point that is not open (never
    // started, or finished already) writes nothing.
    void finish(const QXCPTimeCheckPoint& point);

    size_t openCount() const { return m_points.size(); }

private:
    std::set<QXCPTimeCheckPoint> m_points;
};

// Measures its scope when profiling was on at its construction.
class QXCPTimeCheckPointGuard {
public:
    explicit QXCPTimeCheckPointGuard(const std::string& name);
    ~QXCPTimeCheckPointGuard();
    QXCPTimeCheckPointGuard(const QXCPTimeCheckPointGuard&) = delete;
    QXCPTimeCheckPointGuard& operator=(const QXCPTimeCheckPointGuard&) = delete;

private:
    QXCPTimeCheckPoint m_point;
    bool m_registered;
};
