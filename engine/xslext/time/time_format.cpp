// Formatting a time with a strftime pattern, and the zone of the running
// transformation.
#include <cmath>
#include <cstdio>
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

char* two_digits(char* out, int value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// The patterns pages format a time with on every row, %Y, %m, %d, %H, %M,
// %S and %% between plain ASCII text, write numbers that no locale
// changes, and are written here rather than by strftime. The length of
// such a pattern's text, or npos for any other pattern (strftime's).
size_t numeric_length(std::string_view format) {
    size_t length = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            if (!is_plain_format_byte(format[i])) return std::string_view::npos;
            ++length;
            continue;
        }
        if (++i == format.size()) return std::string_view::npos;
        switch (format[i]) {
            case 'Y': length += 4; break;
            case 'm': case 'd': case 'H': case 'M': case 'S': length += 2; break;
            case '%': length += 1; break;
            default: return std::string_view::npos;
        }
    }
    return length;
}

// Whether strftime writes each field of the time as numeric_text does:
// a year of four digits, the others of two.
bool numeric_fields(const struct tm& tm) {
    const long year = static_cast<long>(tm.tm_year) + 1900;
    const auto two = [](int value) { return value >= 0 && value <= 99; };
    return year >= 1000 && year <= 9999 && two(tm.tm_mon + 1) && two(tm.tm_mday) && two(tm.tm_hour) &&
           two(tm.tm_min) && two(tm.tm_sec);
}

// The text of a pattern numeric_length measured, written at `out`.
void numeric_text(std::string_view format, const struct tm& tm, char* out) {
    const int year = tm.tm_year + 1900;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            *out++ = format[i];
            continue;
        }
        switch (format[++i]) {
            case 'Y': out = two_digits(two_digits(out, year / 100), year % 100); break;
            case 'm': out = two_digits(out, tm.tm_mon + 1); break;
            case 'd': out = two_digits(out, tm.tm_mday); break;
            case 'H': out = two_digits(out, tm.tm_hour); break;
            case 'M': out = two_digits(out, tm.tm_min); break;
            case 'S': out = two_digits(out, tm.tm_sec); break;
            default: *out++ = '%'; break;
        }
    }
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
    if (zone && refuse_time_zone(*zone)) {
        xslPushString(ctxt, std::string());
        return;
    }

    bool broken = std::fabs(seconds) >= kTimeLimit || !std::isfinite(seconds);
    char buffer[kLongestText + 1];
    size_t length = 0;
    if (!broken) {
        const time_t t = static_cast<time_t>(std::trunc(seconds));
        const size_t numeric = numeric_length(format);
        const ZoneClock clock(zone, numeric == std::string_view::npos && reads_process_zone(format));
        struct tm tm;
        // A text that does not fit gives nothing rather than a cut one.
        if (!clock.localTime(t, tm)) {
            broken = true;
        } else if (numeric != std::string_view::npos && numeric_fields(tm)) {
            if (numeric <= kLongestText) {
                numeric_text(format, tm, buffer);
                length = numeric;
            }
        } else {
            length = strftime(buffer, sizeof buffer, formatText.c_str(), &tm);
        }
    }
    if (broken) {
        xslLevelError << "localtime failed for " << seconds_text(seconds) << xslFlush;
        xslPushString(ctxt, std::string());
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
