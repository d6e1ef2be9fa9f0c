// The process time zone (the variable TZ) as the time functions use it.
// glibc converts only in the zone TZ names, so a call with a zone switches
// TZ for its own duration, and kp:set-timezone switches it until its
// transformation ends: the operator process serves many requests, and one
// page's zone must not reach the next.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "extension_args.h"

// Whether a zone text may be handed to TZ: not an absolute path and no
// "..", which would make the C library read a file outside the zone
// database, and no longer than any zone name or POSIX zone text.
bool time_zone_allowed(const std::string& zone);

// Sets TZ to the zone (removes it when the zone is empty) for the lifetime
// of the switch, then puts back exactly what was there.
class TimeZoneSwitch {
public:
    // No zone: nothing changes.
    explicit TimeZoneSwitch(const boost::optional<std::string>& zone);
    ~TimeZoneSwitch();
    TimeZoneSwitch(const TimeZoneSwitch&) = delete;
    TimeZoneSwitch& operator=(const TimeZoneSwitch&) = delete;

private:
    bool m_active;
    boost::optional<std::string> m_previous;
};

// The optional zone argument, popped when the call was given it (it is the
// last argument of the functions that take one).
boost::optional<std::string> pop_time_zone(xslArgReader& args, bool given);

// false for an allowed zone; otherwise reports "invalid time zone '<zone>'"
// as an error of the call and answers true.
bool refuse_time_zone(const std::string& zone);

// Sets TZ for the rest of the current transformation (logged); the value TZ
// had before the transformation's first such change comes back when the
// transformation ends.
void set_transformation_time_zone(const std::string& zone);

// TZ as it is (none when unset).
boost::optional<std::string> current_time_zone();
// Sets or removes TZ exactly, and makes the C library read it again.
void apply_time_zone(const boost::optional<std::string>& zone);
