// The protocol's time text and message ids.
#include "qxl/time_text.h"

#include <endian.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qxl/utc_calendar.h"

namespace QXL {

namespace {

// Eight bytes of a text as one number, the first byte lowest, so that a
// whole stretch of the time text is checked at once.
uint64_t eightBytes(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return le64toh(word);
}

// What eight bytes of a time text hold: 'd' an ASCII digit, '?' anything,
// any other character itself.
struct WordPattern {
    uint64_t digits;  // 0xff for each byte that holds a digit
    uint64_t fixed;   // the bytes that are themselves, 0 elsewhere
    uint64_t mask;    // 0xff for each byte that is itself
};

constexpr WordPattern wordPattern(const char (&form)[9]) {
    WordPattern p{0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const int shift = 8 * i;
        if (form[i] == 'd')
            p.digits |= uint64_t{0xff} << shift;
        else if (form[i] != '?') {
            p.fixed |= uint64_t(static_cast<unsigned char>(form[i])) << shift;
            p.mask |= uint64_t{0xff} << shift;
        }
    }
    return p;
}

// Whether the eight bytes are of the form. A byte is a digit when its high
// half is 3 and stays 3 with 6 added ('0' to '9' are 0x30 to 0x39); a byte
// that overflows into the next one has already failed the first test.
bool matches(uint64_t word, const WordPattern& form) {
    const uint64_t high = form.digits & 0xf0f0f0f0f0f0f0f0u;
    const uint64_t threes = form.digits & 0x3030303030303030u;
    return (word & form.mask) == form.fixed && (word & high) == threes &&
           ((word + (form.digits & 0x0606060606060606u)) & high) == threes;
}

// The number of the two digits at `at` (checked already).
int twoDigits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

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
// else. The offset says how far the written clock was ahead of UTC. Pages
// read a time per row: the form is checked eight bytes at a time.
time_t str2time(const char* text, std::size_t length) {
    static constexpr WordPattern kDate = wordPattern("dddd-dd-");        // bytes 0 to 7
    static constexpr WordPattern kDayAndClock = wordPattern("ddTdd:dd");  // 8 to 15
    static constexpr WordPattern kSecondsZ = wordPattern("d:dd:ddZ");    // 12 to 19
    static constexpr WordPattern kOffset = wordPattern(":dd?dddd");      // 16 to 23
    if (length != 20 && length != 24) return -1;
    if (!matches(eightBytes(text), kDate) || !matches(eightBytes(text + 8), kDayAndClock)) return -1;
    long offset = 0;
    if (length == 20) {
        if (!matches(eightBytes(text + 12), kSecondsZ)) return -1;
    } else {
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || !matches(eightBytes(text + 16), kOffset)) return -1;
        const int oh = twoDigits(text + 20);
        const int om = twoDigits(text + 22);
        if (oh > 23 || om > 59) return -1;
        offset = (oh * 60L + om) * 60L;
        if (sign == '-') offset = -offset;
    }
    const int year = twoDigits(text) * 100 + twoDigits(text + 2);
    const int month = twoDigits(text + 5);
    const int day = twoDigits(text + 8);
    const int hour = twoDigits(text + 11);
    const int minute = twoDigits(text + 14);
    const int second = twoDigits(text + 17);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return -1;
    if (hour > 23 || minute > 59 || second > 59) return -1;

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
