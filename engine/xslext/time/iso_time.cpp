#include "iso_time.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Beyond any field mktime can take, and far from overflowing.
const long kFieldLimit = 100000000000L;

// scanf's %d: white space, an optional sign, at least one digit. The value
// stops growing at kFieldLimit.
bool scan_number(const char*& p, long& out) {
    const char* q = p;
    while (is_space(*q)) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!is_digit(*q)) return false;
    long value = 0;
    for (; is_digit(*q); ++q)
        if (value < kFieldLimit) value = value * 10 + (*q - '0');
    out = negative ? -value : value;
    p = q;
    return true;
}

// Unsigned digits only, as a designator's hours and minutes are written.
bool scan_digits(const char*& p, long& out) {
    if (!is_digit(*p)) return false;
    long value = 0;
    for (; is_digit(*p); ++p)
        if (value < kFieldLimit) value = value * 10 + (*p - '0');
    out = value;
    return true;
}

int field(long value, long minus = 0) {
    long v = value - minus;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Reads up to `most` numbers separated by `separator`, the first one after
// `p`; the count read.
int scan_numbers(const char*& p, char separator, long* values, int most) {
    int count = 0;
    const char* q = p;
    while (count < most) {
        if (count > 0) {
            if (*q != separator) break;
            const char* after = q + 1;
            if (!scan_number(after, values[count])) break;
            q = after;
        } else if (!scan_number(q, values[0])) {
            break;
        }
        ++count;
    }
    p = q;
    return count;
}

}  // namespace

boost::optional<IsoTime> read_iso_time(const std::string& text, bool readDesignator) {
    if (text.empty()) return boost::none;
    IsoTime t;
    std::memset(&t.fields, 0, sizeof t.fields);
    t.fields.tm_isdst = -1;
    const char* p = text.c_str();

    long date[3] = {0, 0, 0};
    const int dateCount = scan_numbers(p, '-', date, 3);
    if (dateCount == 1 || dateCount == 2) return boost::none;
    if (dateCount == 3) {
        t.fields.tm_year = field(date[0], 1900);
        t.fields.tm_mon = field(date[1], 1);
        t.fields.tm_mday = field(date[2]);
    }

    if (*p == 'T') {
        const char* q = p + 1;
        long clock[3] = {0, 0, 0};
        const int clockCount = scan_numbers(q, ':', clock, 3);
        if (clockCount == 1) return boost::none;
        if (clockCount >= 2) {
            t.fields.tm_hour = field(clock[0]);
            t.fields.tm_min = field(clock[1]);
            t.fields.tm_sec = field(clock[2]);
            p = q;
        }
    }

    if (readDesignator && *p) {
        const char c = *p;
        if (c == 'Z' || c == 'z') {
            t.zone = std::string("GMT");
        } else if (c == '+' || c == '-') {
            const char* q = p + 1;
            long hours = 0, minutes = 0;
            if (!scan_digits(q, hours) || *q != ':') return boost::none;
            ++q;
            if (!scan_digits(q, minutes) || hours > 24 || minutes > 59) return boost::none;
            // POSIX counts the offset west of Greenwich: the sign turns.
            char zone[32];
            std::snprintf(zone, sizeof zone, "GMT%c%02ld:%02ld", c == '+' ? '-' : '+', hours, minutes);
            t.zone = std::string(zone);
        }
    }
    return t;
}
