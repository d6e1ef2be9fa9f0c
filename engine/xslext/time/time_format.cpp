// Formatting a time with a strftime pattern, and the zone of the running
// transformation.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "time_functions.h"
#include "time_zone.h"

namespace {

// Beyond this no double is a whole number of seconds a time_t holds.
const double kTimeLimit = 9.2e18;

// The longest text strftime may write, without its NUL.
const size_t kLongestText = 78;

// The seconds for the report of a time without local time.
std::string seconds_text(double seconds) {
    if (std::isnan(seconds)) return "NaN";
    if (!std::isfinite(seconds)) return seconds > 0 ? "Infinity" : "-Infinity";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(seconds));
    return text;
}

bool is_flag(char c) { return c == '_' || c == '-' || c == '0' || c == '^' || c == '#'; }

// Whether the pattern has a %s conversion: strftime computes it with mktime,
// which reads the zone TZ names rather than the broken-down time's own.
bool reads_process_zone(std::string_view format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        // glibc's flags, field width and E/O modifiers come before the letter.
        while (i < format.size() && is_flag(format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
        if (i < format.size() && format[i] == 's') return true;
    }
    return false;
}

// A byte that strftime copies as it is in every locale: the characters of
// the C basic set and the other printable ASCII ones ("$", "@", "`").
bool is_plain_format_byte(char c) {
    return (c >= ' ' && c <= '~' && c != '%') || c == '\t' || c == '\n' || c == '\r' || c == '\b' || c == '\v' ||
           c == '\f';
}

// The two digits of 0 to 99, from a table: a division per field cost the
// numeric patterns more than the rest of their writing.
char* two_digits(char* out, int value) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memcpy(out, kPairs + 2 * static_cast<unsigned>(value), 2);
    return out + 2;
}

// The patterns pages format a time with on every row, %Y, %m, %d, %H, %M,
// %S and %% between plain ASCII text, write numbers that no locale
// changes, and are written here rather than by strftime, in the one pass
// that also tells them from other patterns. The text's length at `out`
// (room for kLongestText bytes), or npos for any other pattern, which is
// strftime's, and for a field strftime would write with other than two
// digits (four for %Y). A text longer than kLongestText is 0 at once, as
// strftime answers: the rest of the pattern, numeric or not, only makes it
// longer.
size_t numeric_text(std::string_view format, const struct tm& tm, char* out) {
    const long year = static_cast<long>(tm.tm_year) + 1900;
    char* const start = out;
    char* const end = out + kLongestText;
    const char* const last = format.data() + format.size();
    for (const char* p = format.data(); p != last; ++p) {
        if (*p != '%') {
            if (!is_plain_format_byte(*p)) return std::string_view::npos;
            if (out == end) return 0;
            *out++ = *p;
            continue;
        }
        if (++p == last) return std::string_view::npos;
        int value;
        switch (*p) {
            case 'Y':
                if (year < 1000 || year > 9999) return std::string_view::npos;
                if (end - out < 4) return 0;
                out = two_digits(out, static_cast<int>(year / 100));
                value = static_cast<int>(year % 100);
                break;
            case 'm': value = tm.tm_mon + 1; break;
            case 'd': value = tm.tm_mday; break;
            case 'H': value = tm.tm_hour; break;
            case 'M': value = tm.tm_min; break;
            case 'S': value = tm.tm_sec; break;
            case '%':
                if (out == end) return 0;
                *out++ = '%';
                continue;
            default: return std::string_view::npos;
        }
        if (value < 0 || value > 99) return std::string_view::npos;
        if (end - out < 2) return 0;
        out = two_digits(out, value);
    }
    return static_cast<size_t>(out - start);
}

// strftime's text of t in the zone, for the patterns numeric_text leaves
// to it; `tm` is t on `clock`. npos when t has no local time in the zone
// strftime is run in. Out of the common path: most pages never come here.
[[gnu::noinline]] size_t strftime_text(const boost::optional<std::string_view>& zone, const ZoneClock& clock,
                                       std::string_view format, const char* formatText, time_t t, struct tm& tm,
                                       char (&buffer)[kLongestText + 1]) {
    // %s reads the zone TZ names: a zone computed without switching TZ
    // is switched to for strftime.
    if (clock.fixed() && reads_process_zone(format)) {
        const ZoneClock switched(zone, true);
        if (!switched.localTime(t, tm)) return std::string_view::npos;
        return strftime(buffer, sizeof buffer, formatText, &tm);
    }
    return strftime(buffer, sizeof buffer, formatText, &tm);
}

[[gnu::cold, gnu::noinline]] void push_no_local_time(xmlXPathParserContextPtr ctxt, double seconds) {
    xslLevelError << "localtime failed for " << seconds_text(seconds) << xslFlush;
    xslPushString(ctxt, std::string());
}

[[gnu::cold, gnu::noinline]] void push_empty_string(xmlXPathParserContextPtr ctxt) {
    xslPushString(ctxt, std::string());
}

}  // namespace

extern "C" void xslStrftime(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    xslArgText zoneText, formatText;
    const boost::optional<std::string_view> zone = pop_time_zone(args, nargs == 3, zoneText);
    args.popText(formatText);
    const std::string_view format = formatText.view();
    // Whole seconds of 64 bits: times after 2038 are times like others.
    double seconds = 0;
    if (args.popDouble(seconds) != 0) return;
    if (std::isnan(seconds)) seconds = 0;
    const ZoneClock clock(zone);
    if (clock.refused()) {
        push_empty_string(ctxt);
        return;
    }

    // The comparison is false for the infinities too.
    const bool inRange = std::fabs(seconds) < kTimeLimit;
    const time_t t = inRange ? static_cast<time_t>(std::trunc(seconds)) : 0;
    char buffer[kLongestText + 1];
    struct tm tm;
    size_t length = std::string_view::npos;
    if (inRange && clock.localTime(t, tm)) {
        length = numeric_text(format, tm, buffer);
        if (length == std::string_view::npos)
            length = strftime_text(zone, clock, format, formatText.c_str(), t, tm, buffer);
    }
    if (length == std::string_view::npos) {
        push_no_local_time(ctxt, seconds);
        return;
    }
    xslPushString(ctxt, buffer, length);
}

extern "C" void xslSetTimezone(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string zone;
    args.popString(zone);
    if (!refuse_time_zone(zone)) set_transformation_time_zone(zone);
    xslPushEmptyNodeSet(ctxt);
}
