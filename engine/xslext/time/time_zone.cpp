#include "time_zone.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "extension_context.h"
#include "extension_error_stream.h"
#include "locale_switch.h"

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

bool time_zone_allowed(const std::string& zone) {
    if (zone.size() > kMaxZoneLength) return false;
    // A leading ":" only says that a file name follows.
    const std::string name = !zone.empty() && zone[0] == ':' ? zone.substr(1) : zone;
    if (!name.empty() && name[0] == '/') return false;
    return name.find("..") == std::string::npos;
}

boost::optional<std::string> pop_time_zone(xslArgReader& args, bool given) {
    boost::optional<std::string> zone;
    if (given) {
        zone = std::string();
        args.popString(*zone);
    }
    return zone;
}

bool refuse_time_zone(const std::string& zone) {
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

TimeZoneSwitch::TimeZoneSwitch(const boost::optional<std::string>& zone) : m_active(bool(zone)) {
    if (!zone) return;
    m_previous = current_time_zone();
    boost::optional<std::string> wanted;
    if (!zone->empty()) wanted = *zone;
    apply_time_zone(wanted);
}

TimeZoneSwitch::~TimeZoneSwitch() {
    if (m_active) apply_time_zone(m_previous);
}

void set_transformation_time_zone(const std::string& zone) {
    boost::any& slot = xslNamedData("time-zone-restore");
    if (slot.empty()) slot = std::make_shared<TransformationZoneRestore>();
    set_time_zone(zone.c_str());
    tzset();
}
