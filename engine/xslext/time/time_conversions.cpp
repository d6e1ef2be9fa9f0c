// Conversions between Unix seconds, the agent's time text and ISO 8601
// local times.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "iso_time.h"
#include "protocol/time_text.h"
#include "time_functions.h"
#include "time_zone.h"
#include "protocol/xml_owners.h"

namespace {

// atol's reading, without its overflow: the value saturates, and the agent
// time text is then empty for it like for every other time it cannot
// write.
long long seconds_of(const std::string& text) {
    errno = 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The seconds argument as atol reads its XPath string. A whole number that
// the string would write as plain digits is that number; any other value is
// written out and read back, as its string reads.
long long pop_seconds(xslArgReader& args) {
    double number = 0;
    if (args.peekNumber(number) && number > INT_MIN && number < INT_MAX && number == static_cast<int>(number)) {
        args.popDouble(number);
        return static_cast<int>(number);
    }
    XPathObjectImpostor value;
    if (args.popObject(value) != 0) return 0;
    return seconds_of(xml_text(XmlStringOwner(xmlXPathCastToString(value.get()))));
}

// The ISO 8601 text of t on the clock; empty when the C library has no
// local time for it.
std::string local_iso_time(const ZoneClock& clock, time_t t) {
    struct tm tm;
    if (!clock.localTime(t, tm)) return std::string();
    const long year = static_cast<long>(tm.tm_year) + 1900;
    char text[96];
    const long g = tm.tm_gmtoff;
    if (g == 0) {
        std::snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        const long a = g < 0 ? -g : g;
        std::snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", year, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, g > 0 ? '+' : '-', a / 3600, (a % 3600) / 60);
    }
    return text;
}

// The time text and the optional zone of a conversion (one or two
// arguments); false when the call ends here: a wrong count, or a refused
// zone (the empty string pushed).
bool read_text_in_zone(xmlXPathParserContextPtr ctxt, xslArgReader& args, int nargs, std::string& text,
                       boost::optional<std::string>& zone) {
    if (args.checkArgs(1, 2) != 0) return false;
    xslArgText zoneText;
    if (const boost::optional<std::string_view> given = pop_time_zone(args, nargs == 2, zoneText))
        zone = std::string(*given);
    args.popString(text);
    if (zone && refuse_time_zone(*zone)) {
        xslPushString(ctxt, std::string());
        return false;
    }
    return true;
}

}  // namespace

extern "C" void xslUtime2QxaTime(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    const long long value = pop_seconds(args);
    // A value no time_t holds has no text either.
    if (static_cast<long long>(static_cast<time_t>(value)) != value) {
        xslPushString(ctxt, std::string());
        return;
    }
    char text[QXL::kTimeTextLength + 1];
    xslPushString(ctxt, text, QXL::time2str(static_cast<time_t>(value), text));
}

extern "C" void xslQxaTime2Utime(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText text;
    args.popText(text);
    xslPushNumber(ctxt, static_cast<double>(QXL::str2time(text.view().data(), text.view().size())));
}

extern "C" void xslQxaTime2Time(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    boost::optional<std::string> zone;
    std::string text;
    if (!read_text_in_zone(ctxt, args, nargs, text, zone)) return;
    const ZoneClock clock(zone);
    xslPushString(ctxt, local_iso_time(clock, QXL::str2time(text)));
}

extern "C" void xslTime2QxaTime(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    boost::optional<std::string> zone;
    std::string text;
    if (!read_text_in_zone(ctxt, args, nargs, text, zone)) return;
    boost::optional<IsoTime> read = read_iso_time(text, !zone);
    if (!read) {
        xslLevelWarning << "invalid time format " << text << xslFlush;
        xslPushString(ctxt, std::string());
        return;
    }
    if (!zone) zone = read->zone;
    time_t t;
    {
        const ZoneClock clock(zone);
        t = clock.makeTime(read->fields);
    }
    // Before 1970, or beyond what the agent's text can hold.
    char agentTime[QXL::kTimeTextLength + 1];
    const std::size_t length = t < 0 ? 0 : QXL::time2str(t, agentTime);
    if (length == 0) {
        xslLevelWarning << "invalid time value " << text << xslFlush;
        xslPushString(ctxt, std::string());
        return;
    }
    xslPushString(ctxt, agentTime, length);
}
