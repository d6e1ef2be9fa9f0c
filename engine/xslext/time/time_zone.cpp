#include "time_zone.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "extension_context.h"
#include "extension_error_stream.h"
#include "locale_switch.h"
#include "protocol/utc_calendar.h"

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

// "+hh:mm" or "-hh:mm" exactly, hours 0 to 24: with the colon no zone file
// has the name, so the C library always reads it as a POSIX offset. The
// seconds east of Greenwich (POSIX counts west). Out of line: most fixed
// zones are "UTC" alone.
[[gnu::noinline]] bool read_posix_offset(std::string_view offset, long& east) {
    const char* p = offset.data();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (offset.size() != 6 || (p[0] != '+' && p[0] != '-') || !digit(p[1]) || !digit(p[2]) || p[3] != ':' ||
        !digit(p[4]) || !digit(p[5]))
        return false;
    const long hours = (p[1] - '0') * 10 + (p[2] - '0');
    const long minutes = (p[4] - '0') * 10 + (p[5] - '0');
    if (hours > 24 || minutes > 59) return false;
    const long west = hours * 3600 + minutes * 60;
    east = p[0] == '-' ? west : -west;
    return true;
}

[[gnu::cold, gnu::noinline]] void report_refused_zone(std::string_view zone) {
    xslLevelError << "invalid time zone '" << zone << "'" << xslFlush;
}

}  // namespace

bool time_zone_allowed(std::string_view zone) {
    if (zone.size() > kMaxZoneLength) return false;
    // A leading ":" only says that a file name follows.
    const std::string_view name = !zone.empty() && zone[0] == ':' ? zone.substr(1) : zone;
    if (!name.empty() && name[0] == '/') return false;
    return name.find("..") == std::string_view::npos;
}

bool refuse_time_zone(std::string_view zone) {
    if (time_zone_allowed(zone)) return false;
    report_refused_zone(zone);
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
    if (zone.size() < 3) return boost::none;
    const std::string_view name = zone.substr(0, 3);
    const char* const abbreviation = name == "UTC" ? "UTC" : name == "GMT" ? "GMT" : nullptr;
    if (!abbreviation) return boost::none;
    long east = 0;
    if (zone.size() > 3 && !read_posix_offset(zone.substr(3), east)) return boost::none;
    return FixedZone{east, abbreviation};
}

[[gnu::noinline]] void ZoneClock::switchTo(const boost::optional<std::string_view>& zone) {
    if (!zone) {
        m_switch.emplace(boost::none);
        return;
    }
    // Checked here, where TZ is set: a zone outside the database can reach
    // the C library by no way through the clock.
    if (refuse_time_zone(*zone)) {
        m_refused = true;
        return;
    }
    m_switch.emplace(std::string(*zone));
}

ZoneClock::ZoneClock(const boost::optional<std::string>& zone, bool processZoneNeeded)
    : ZoneClock(zone ? boost::optional<std::string_view>(*zone) : boost::none, processZoneNeeded) {}

bool ZoneClock::localTime(time_t t, struct tm& out) const {
    // A refused zone never set TZ: the process's zone is not the caller's.
    if (!m_fixed) return !m_refused && localtime_r(&t, &out) != nullptr;
    time_t shifted;
    if (__builtin_add_overflow(t, static_cast<time_t>(m_fixed->eastSeconds), &shifted)) return false;
    if (!QXL::utc_time(shifted, out)) return false;
    out.tm_isdst = 0;
    out.tm_gmtoff = m_fixed->eastSeconds;
    out.tm_zone = m_fixed->abbreviation;
    return true;
}

time_t ZoneClock::makeTime(struct tm& fields) const {
    if (!m_fixed) return m_refused ? static_cast<time_t>(-1) : mktime(&fields);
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
