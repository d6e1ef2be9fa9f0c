#include "time_zone.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "extension_context.h"
#include "extension_error_stream.h"
#include "locale_switch.h"
#include "qxl/utc_calendar.h"

namespace {

// Longer than any zone file name or POSIX zone text; glibc keeps every TZ
// value it was given, so a page may not hand it arbitrary amounts.
const size_t kMaxZoneLength = 255;

// Held in a slot of the transformation: puts the process's zone back when
// the transformation's slots are freed at its end.
class TransformationZoneRestore {
public:
    TransformationZoneRestore() : m_previous(current_time_zone()) {}
    ~TransformationZoneRestore() { apply_time_zone(m_previous); }
    TransformationZoneRestore(const TransformationZoneRestore&) = delete;
    TransformationZoneRestore& operator=(const TransformationZoneRestore&) = delete;

private:
    boost::optional<std::string> m_previous;
};

}  // namespace

bool time_zone_allowed(std::string_view zone) {
    if (zone.size() > kMaxZoneLength) return false;
    // A leading ":" only says that a file name follows.
    const std::string_view name = !zone.empty() && zone[0] == ':' ? zone.substr(1) : zone;
    if (!name.empty() && name[0] == '/') return false;
    return name.find("..") == std::string_view::npos;
}

boost::optional<std::string_view> pop_time_zone(xslArgReader& args, bool given, xslArgText& text) {
    if (!given) return boost::none;
    args.popText(text);
    return text.view();
}

bool refuse_time_zone(std::string_view zone) {
    if (time_zone_allowed(zone)) return false;
    xslLevelError << "invalid time zone '" << zone << "'" << xslFlush;
    return true;
}

boost::optional<std::string> current_time_zone() {
    boost::optional<std::string> zone;
    if (const char* tz = std::getenv("TZ")) zone = std::string(tz);
    return zone;
}

void apply_time_zone(const boost::optional<std::string>& zone) {
    if (zone)
        setenv("TZ", zone->c_str(), 1);
    else
        unsetenv("TZ");
    // localtime_r reads TZ only when told to.
    tzset();
}

TimeZoneSwitch::TimeZoneSwitch(const boost::optional<std::string>& zone) : m_active(false) {
    if (!zone) return;
    boost::optional<std::string> wanted;
    if (!zone->empty()) wanted = *zone;
    m_previous = current_time_zone();
    // Already the zone: nothing to switch or put back.
    if (wanted == m_previous) return;
    m_active = true;
    apply_time_zone(wanted);
}

TimeZoneSwitch::~TimeZoneSwitch() {
    if (m_active) apply_time_zone(m_previous);
}

boost::optional<FixedZone> fixed_zone(std::string_view zone) {
    const char* abbreviation = nullptr;
    if (zone.substr(0, 3) == "UTC")
        abbreviation = "UTC";
    else if (zone.substr(0, 3) == "GMT")
        abbreviation = "GMT";
    else
        return boost::none;
    if (zone.size() == 3) return FixedZone{0, abbreviation};
    // "+hh:mm" exactly: with the colon no zone file has the name, so the C
    // library always reads it as a POSIX offset.
    const char* p = zone.data() + 3;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (zone.size() != 9 || (p[0] != '+' && p[0] != '-') || !digit(p[1]) || !digit(p[2]) || p[3] != ':' ||
        !digit(p[4]) || !digit(p[5]))
        return boost::none;
    const long hours = (p[1] - '0') * 10 + (p[2] - '0');
    const long minutes = (p[4] - '0') * 10 + (p[5] - '0');
    if (hours > 24 || minutes > 59) return boost::none;
    const long west = hours * 3600 + minutes * 60;
    return FixedZone{p[0] == '-' ? west : -west, abbreviation};
}

ZoneClock::ZoneClock(const boost::optional<std::string_view>& zone, bool processZoneNeeded) {
    if (zone && !processZoneNeeded) m_fixed = fixed_zone(*zone);
    if (m_fixed) return;
    if (zone)
        m_switch.emplace(std::string(*zone));
    else
        m_switch.emplace(boost::none);
}

ZoneClock::ZoneClock(const boost::optional<std::string>& zone, bool processZoneNeeded)
    : ZoneClock(zone ? boost::optional<std::string_view>(*zone) : boost::none, processZoneNeeded) {}

bool ZoneClock::localTime(time_t t, struct tm& out) const {
    if (!m_fixed) return localtime_r(&t, &out) != nullptr;
    time_t shifted;
    if (__builtin_add_overflow(t, static_cast<time_t>(m_fixed->eastSeconds), &shifted)) return false;
    if (!QXL::utc_time(shifted, out)) return false;
    out.tm_isdst = 0;
    out.tm_gmtoff = m_fixed->eastSeconds;
    out.tm_zone = m_fixed->abbreviation;
    return true;
}

time_t ZoneClock::makeTime(struct tm& fields) const {
    if (!m_fixed) return mktime(&fields);
    const time_t utc = timegm(&fields);
    if (utc == static_cast<time_t>(-1)) return utc;
    time_t t;
    if (__builtin_sub_overflow(utc, static_cast<time_t>(m_fixed->eastSeconds), &t)) return static_cast<time_t>(-1);
    fields.tm_isdst = 0;
    fields.tm_gmtoff = m_fixed->eastSeconds;
    fields.tm_zone = m_fixed->abbreviation;
    return t;
}

void set_transformation_time_zone(const std::string& zone) {
    boost::any& slot = xslNamedData("time-zone-restore");
    if (slot.empty()) slot = std::make_shared<TransformationZoneRestore>();
    set_time_zone(zone.c_str());
    tzset();
}
