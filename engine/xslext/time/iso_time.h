// Reading the ISO 8601 times pages hand to kp:time2qxatime: a date
// "year-month-day", then optionally "T" and "hour:minute[:second]", then
// optionally a zone designator "Z" or "+hh:mm" / "-hh:mm". Numbers are read
// like scanf's %d (white space and a sign allowed), bounded so that no
// text overflows them.
#pragma once

#include <ctime>
#include <string>

#include <boost/optional.hpp>

struct IsoTime {
    // The broken-down local time for mktime (tm_isdst -1).
    struct tm fields;
    // The TZ value the designator stands for ("GMT", "GMT-02:00"); none
    // without a designator or when designators are not read.
    boost::optional<std::string> zone;
};

// Reads the text; none when it is no such time: empty, a date of one or two
// numbers, an hour without minutes, or a designator that is not "Z", "z" or
// a sign, hours (0 to 24), ":" and minutes (0 to 59). A text without a date
// keeps the date fields zero; without "T" the time of day is zero and the
// rest is ignored, as is anything after the designator.
boost::optional<IsoTime> read_iso_time(const std::string& text, bool readDesignator);
