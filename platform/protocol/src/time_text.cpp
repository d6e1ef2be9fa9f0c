// The protocol's time text and message ids.
#include "protocol/time_text.h"

#include <endian.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "protocol/utc_calendar.h"

namespace QXL {

namespace {

// Eight bytes of a text as one number, the first byte lowest, so that a
// whole stretch of the time text is checked at once.
uint64_t eightBytes(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return le64toh(word);
}

constexpr uint64_t kEachByte = 0x0101010101010101u;

// What eight bytes of a time text hold: 'd' an ASCII digit, '?' anything,
// any other character itself.
struct WordForm {
    uint64_t chars;  // '0' for a digit, the character itself, 0 for anything
    uint64_t own;    // 0xff for each byte that is a character itself
    uint64_t any;    // 0xff for each byte that may be anything
};

constexpr WordForm wordForm(const char (&form)[9]) {
    WordForm f{0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const int shift = 8 * i;
        if (form[i] == '?') {
            f.any |= uint64_t{0xff} << shift;
            continue;
        }
        f.chars |= uint64_t(static_cast<unsigned char>(form[i] == 'd' ? '0' : form[i])) << shift;
        if (form[i] != 'd') f.own |= uint64_t{0xff} << shift;
    }
    return f;
}

// The digits of eight bytes of the form: each digit's value (0 to 9) in
// its byte, 0 in the other bytes; false when the bytes are not of the
// form. XORed with '0', a digit is its value and any other byte is 10 or
// more, which 0x76 added takes to 0x80 or beyond (a byte with the top bit
// set already may carry into the next byte, but has failed by then), and
// a byte XORed with the character it must be is 0.
bool readDigits(const char* at, const WordForm& form, uint64_t& digits) {
    const uint64_t x = (eightBytes(at) ^ form.chars) & ~form.any;
    digits = x;
    return (x & form.own) == 0 && ((x | (x + 0x76 * kEachByte)) & (0x80 * kEachByte)) == 0;
}

// The number of each two digits in the byte of the first: ten times the
// byte plus the next one (no byte passes 99, so none carries).
uint64_t pairs(uint64_t digits) { return digits * 10 + (digits >> 8); }

// Byte `i` of a word, the first byte 0.
int byteAt(uint64_t word, int i) { return static_cast<int>((word >> (8 * i)) & 0xff); }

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
// read a time per row: the form is checked, and the digits read, eight
// bytes at a time.
time_t str2time(const char* text, std::size_t length) {
    static constexpr WordForm kDate = wordForm("dddd-dd-");        // bytes 0 to 7
    static constexpr WordForm kDayAndClock = wordForm("ddTdd:dd");  // 8 to 15
    static constexpr WordForm kSecondsZ = wordForm("d:dd:ddZ");    // 12 to 19
    static constexpr WordForm kOffset = wordForm(":dd?dddd");      // 16 to 23
    if (length != 20 && length != 24) return -1;
    uint64_t date, clock, rest;
    if (!readDigits(text, kDate, date) || !readDigits(text + 8, kDayAndClock, clock)) return -1;
    long offset = 0;
    int second;
    if (length == 20) {
        if (!readDigits(text + 12, kSecondsZ, rest)) return -1;
        second = byteAt(pairs(rest), 5);
    } else {
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || !readDigits(text + 16, kOffset, rest)) return -1;
        const uint64_t numbers = pairs(rest);
        second = byteAt(numbers, 1);
        const int oh = byteAt(numbers, 4);
        const int om = byteAt(numbers, 6);
        if (oh > 23 || om > 59) return -1;
        offset = (oh * 60L + om) * 60L;
        if (sign == '-') offset = -offset;
    }
    const uint64_t dateNumbers = pairs(date);
    const uint64_t clockNumbers = pairs(clock);
    const int year = byteAt(dateNumbers, 0) * 100 + byteAt(dateNumbers, 2);
    const int month = byteAt(dateNumbers, 5);
    const int day = byteAt(clockNumbers, 0);
    const int hour = byteAt(clockNumbers, 3);
    const int minute = byteAt(clockNumbers, 6);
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
