// The locale and time zone a web session applies for its user. Both are
// process-wide: callers (one request at a time per operator process) set
// them per request.
#pragma once

#include <string>

#include <boost/optional.hpp>

// Switches LC_ALL and LC_TIME to `name` unless LANGUAGE already holds it;
// LC_NUMERIC is always "C" afterwards. 0 or -1.
int set_locale(const char* name);
// Sets TZ (removes it for null or empty) and answers the former value (none
// when it was unset), so the caller can restore it.
boost::optional<std::string> set_time_zone(const char* name);
void unset_time_zone();
