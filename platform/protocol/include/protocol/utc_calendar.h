// Unix seconds and the dates of the (proleptic) Gregorian calendar in UTC,
// converted by arithmetic: what gmtime_r and timegm answer, without the
// lock and the zone state the C library takes for every call. The time
// text of the protocol and the time functions of pages convert a time per
// row.
#pragma once

#include <ctime>

namespace QXL {

struct CivilDate {
    long long year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// The days from 1970-01-01 to the date, of any year; negative before.
long long days_from_civil(long long year, unsigned month, unsigned day);
// The date `days` after 1970-01-01 (before, when negative).
CivilDate civil_from_days(long long days);

// The whole days from 1970-01-01 to t and the seconds of t's day (0 to
// 86399), t = days * 86400 + seconds.
struct UtcDay {
    long long days;
    unsigned seconds;
};
UtcDay utc_day(long long t);

// gmtime_r's fields of t, tm_wday and tm_yday included, with tm_isdst 0,
// tm_gmtoff 0 and tm_zone "GMT"; false where gmtime_r fails: the year does
// not fit tm_year.
bool utc_time(long long t, struct tm& out);

}  // namespace QXL
