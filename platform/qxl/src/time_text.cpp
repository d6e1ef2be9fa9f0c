// The protocol's time text and message ids.
#include "qxl/time_text.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qxl/utc_calendar.h"

namespace QXL {

namespace {

// Fixed-width decimal field at text[pos, pos+width); -1 unless all digits.
int digits(const char* text, size_t pos, size_t width) {
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The two decimal digits of 0 to 99.
void putTwoDigits(char* at, unsigned value) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    at[0] = kPairs[2 * value];
    at[1] = kPairs[2 * value + 1];
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

}  // namespace

std::size_t time2str(time_t t, char (&out)[kTimeTextLength + 1]) {
    const UtcDay day = utc_day(t);
    const CivilDate date = civil_from_days(day.days);
    // The text has room for four year digits only; str2time could not read
    // anything else back.
    if (date.year < 0 || date.year > 9999) return 0;
    // Written without printf: pages convert a time on every row.
    const auto year = static_cast<unsigned>(date.year);
    std::memcpy(out, "0000-00-00T00:00:00+0000", kTimeTextLength + 1);
    putTwoDigits(out, year / 100);
    putTwoDigits(out + 2, year % 100);
    putTwoDigits(out + 5, date.month);
    putTwoDigits(out + 8, date.day);
    putTwoDigits(out + 11, day.seconds / 3600);
    putTwoDigits(out + 14, day.seconds / 60 % 60);
    putTwoDigits(out + 17, day.seconds % 60);
    return kTimeTextLength;
}

std::string time2str(time_t t) {
    char text[kTimeTextLength + 1];
    return std::string(text, time2str(t, text));
}

time_t str2time(const std::string& text) { return str2time(text.data(), text.size()); }

// "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+HHMM" or "-HHMM", and nothing
// else. The offset says how far the written clock was ahead of UTC.
time_t str2time(const char* text, std::size_t length) {
    if (length != 20 && length != 24) return -1;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return -1;
    int year = digits(text, 0, 4);
    int month = digits(text, 5, 2);
    int day = digits(text, 8, 2);
    int hour = digits(text, 11, 2);
    int minute = digits(text, 14, 2);
    int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;

    long offset = 0;
    if (length == 20) {
        if (text[19] != 'Z') return -1;
    } else {
        char sign = text[19];
        if (sign != '+' && sign != '-') return -1;
        int oh = digits(text, 20, 2);
        int om = digits(text, 22, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return -1;
        offset = (oh * 60L + om) * 60L;
        if (sign == '-') offset = -offset;
    }

    // Four year digits keep every such time well inside time_t.
    const long long seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                              hour * 3600L + minute * 60L + second;
    return static_cast<time_t>(seconds - offset);
}

// 128 random bits as 32 lower-case hex digits: fresh from the kernel on every
// call, so forked processes never repeat each other's ids.
std::string generateID() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < sizeof bytes) {
        // No kernel randomness: pid, clock and a process-wide counter still
        // keep ids apart between processes and between calls.
        static std::atomic<uint64_t> counter{0};
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t parts[2] = {
            (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1, std::memory_order_relaxed),
            static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec)};
        std::memcpy(bytes, parts, sizeof bytes);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id(2 * sizeof bytes, '0');
    for (size_t i = 0; i < sizeof bytes; ++i) {
        id[2 * i] = hex[bytes[i] >> 4];
        id[2 * i + 1] = hex[bytes[i] & 15];
    }
    return id;
}

}  // namespace QXL
