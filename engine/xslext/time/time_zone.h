// The process time zone (the variable TZ) as the time functions use it.
// glibc converts only in the zone TZ names, so a call with a zone switches
// TZ for its own duration, and kp:set-timezone switches it until its
// transformation ends: the operator process serves many requests, and one
// page's zone must not reach the next.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include <boost/optional.hpp>

#include "extension_args.h"

// Whether a zone text may be handed to TZ: not an absolute path and no
// "..", which would make the C library read a file outside the zone
// database, and no longer than any zone name or POSIX zone text.
bool time_zone_allowed(std::string_view zone);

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

// A zone whose offset from UTC never changes and which the C library reads
// the same whatever zone database is installed: "UTC", "GMT", and either
// followed by a POSIX offset "+hh:mm" or "-hh:mm" (west of Greenwich, as TZ
// counts; the ISO 8601 designators read as such). Switching TZ costs the C
// library a zone file read each way, so these are computed directly.
struct FixedZone {
    long eastSeconds;
    const char* abbreviation;
};
boost::optional<FixedZone> fixed_zone(std::string_view zone);

// Local time in the zone of one call: a fixed zone is computed directly,
// any other zone switches TZ for the clock's lifetime, and no zone is the
// process's zone as it stands. A zone that is neither fixed nor allowed
// (time_zone_allowed) is reported as refuse_time_zone reports it and never
// reaches TZ: the clock is refused() and converts nothing.
class ZoneClock {
public:
    // `processZoneNeeded`: the caller hands the broken-down time to code
    // that reads TZ itself (strftime's %s), so TZ must name the zone.
    // Inline: most calls name a fixed zone, read here without another call.
    ZoneClock(const boost::optional<std::string_view>& zone, bool processZoneNeeded = false) {
        if (zone && !processZoneNeeded) m_fixed = fixed_zone(*zone);
        if (!m_fixed) switchTo(zone);
    }
    ZoneClock(const boost::optional<std::string>& zone, bool processZoneNeeded = false);
    ZoneClock(const ZoneClock&) = delete;
    ZoneClock& operator=(const ZoneClock&) = delete;

    // Whether the zone was refused (reported already).
    bool refused() const { return m_refused; }
    // localtime_r in the zone; false when the time has no local time.
    bool localTime(time_t t, struct tm& out) const;
    // mktime in the zone (the fields are normalised as mktime does).
    time_t makeTime(struct tm& fields) const;
    // Whether the zone is computed without TZ naming it.
    bool fixed() const { return static_cast<bool>(m_fixed); }

private:
    // Every zone but a fixed one: out of line, so that the fixed zones of
    // most calls run through a few instructions only.
    void switchTo(const boost::optional<std::string_view>& zone);

    boost::optional<FixedZone> m_fixed;
    boost::optional<TimeZoneSwitch> m_switch;
    bool m_refused = false;
};

// The optional zone argument, popped into `text` when the call was given
// it (it is the last argument of the functions that take one); a view of
// `text`.
inline boost::optional<std::string_view> pop_time_zone(xslArgReader& args, bool given, xslArgText& text) {
    if (!given) return boost::none;
    args.popText(text);
    return text.view();
}

// false for an allowed zone; otherwise reports "invalid time zone '<zone>'"
// as an error of the call and answers true.
bool refuse_time_zone(std::string_view zone);

// Sets TZ for the rest of the current transformation (logged); the value TZ
// had before the transformation's first such change comes back when the
// transformation ends.
void set_transformation_time_zone(const std::string& zone);

// TZ as it is (none when unset).
boost::optional<std::string> current_time_zone();
// Sets or removes TZ exactly, and makes the C library read it again.
void apply_time_zone(const boost::optional<std::string>& zone);
