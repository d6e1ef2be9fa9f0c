// Formatting a time with a strftime pattern, and the zone of the running
// transformation.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "time_functions.h"
#include "time_zone.h"

namespace {

// Beyond this no double is a whole number of seconds a time_t holds.
const double kTimeLimit = 9.2e18;

// The seconds for the report of a time without local time.
std::string seconds_text(double seconds) {
    if (std::isnan(seconds)) return "NaN";
    if (!std::isfinite(seconds)) return seconds > 0 ? "Infinity" : "-Infinity";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(seconds));
    return text;
}

// Whether the pattern has a %s conversion: strftime computes it with mktime,
// which reads the zone TZ names rather than the broken-down time's own.
bool reads_process_zone(const std::string& format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        // glibc's flags, field width and E/O modifiers come before the letter.
        while (i < format.size() && std::strchr("_-0^#", format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
        if (i < format.size() && format[i] == 's') return true;
    }
    return false;
}

}  // namespace

extern "C" void xslStrftime(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    boost::optional<std::string> zone = pop_time_zone(args, nargs == 3);
    std::string format;
    args.popString(format);
    // Whole seconds of 64 bits: times after 2038 are times like others.
    double seconds = 0;
    if (args.popDouble(seconds) != 0) return;
    if (std::isnan(seconds)) seconds = 0;
    if (zone && refuse_time_zone(*zone)) {
        xslPushString(ctxt, std::string());
        return;
    }

    bool broken = std::fabs(seconds) >= kTimeLimit || !std::isfinite(seconds);
    char buffer[80];
    size_t length = 0;
    if (!broken) {
        const time_t t = static_cast<time_t>(std::trunc(seconds));
        const ZoneClock clock(zone, reads_process_zone(format));
        struct tm tm;
        if (!clock.localTime(t, tm)) {
            broken = true;
        } else {
            // A text that does not fit gives nothing rather than a cut one.
            length = strftime(buffer, 79, format.c_str(), &tm);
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
