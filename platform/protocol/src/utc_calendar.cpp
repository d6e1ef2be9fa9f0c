/*
 * Converts between seconds since 1970, day numbers and calendar dates in UTC by integer
 * arithmetic, for times before 1970 too. utc_day splits a time into day and second,
 * civil_from_days and days_from_civil are each other's inverse, and utc_time joins them to fill a
 * struct tm.
 */
#include "protocol/utc_calendar.h"

#include <climits>

namespace QXL {

namespace {

constexpr long long kSecondsPerDay = 86400;

// The days from 0000-03-01 to 1970-01-01. Counted from a 1 March, a leap
// day is the last day of its year, and every 400 years (146097 days) the
// calendar repeats.
constexpr long long kEpochFromMarch = 719468;

}  // namespace

long long days_from_civil(long long year, unsigned month, unsigned day) {
    // January and February belong to the year that began the March before.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted first: -1 gives era -1, not 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);                            // 0 to 399
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // 0 to 365
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;   // 0 to 146096
    return era * 146097 + static_cast<long long>(dayOfEra) - kEpochFromMarch;
}

CivilDate civil_from_days(long long days) {
    // Day 0 gives era 4 and day 135080 of it, then year 369, day 306 and shifted month 10, which
    // is 1 January 1970.
    const long long z = days + kEpochFromMarch;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);                                         // 0 to 146096
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0 to 399
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);             // 0 to 365
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 (March) to 11 (February)
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<long long>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

UtcDay utc_day(long long t) {
    long long days = t / kSecondsPerDay;
    long long seconds = t % kSecondsPerDay;
    // For t = -1 the remainder is -1; it becomes second 86399 of day -1.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    return {days, static_cast<unsigned>(seconds)};
}

bool utc_time(long long t, struct tm& out) {
    const UtcDay day = utc_day(t);
    const CivilDate date = civil_from_days(day.days);
    // Returns false, with out untouched, for a year tm_year cannot hold.
    if (date.year - 1900 < INT_MIN || date.year - 1900 > INT_MAX) return false;
    out.tm_year = static_cast<int>(date.year - 1900);
    out.tm_mon = static_cast<int>(date.month) - 1;
    out.tm_mday = static_cast<int>(date.day);
    out.tm_hour = static_cast<int>(day.seconds / 3600);
    out.tm_min = static_cast<int>(day.seconds / 60 % 60);
    out.tm_sec = static_cast<int>(day.seconds % 60);
    // 1970-01-01 was a Thursday.
    const long long weekday = (day.days + 4) % 7;
    // Day -5 leaves -1, which becomes 6, a Saturday.
    out.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
    out.tm_yday = static_cast<int>(day.days - days_from_civil(date.year, 1, 1));
    out.tm_isdst = 0;
    out.tm_gmtoff = 0;
    out.tm_zone = "GMT";
    return true;
}

}  // namespace QXL
