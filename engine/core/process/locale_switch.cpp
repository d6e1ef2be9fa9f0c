/*
 * Applies a locale and a time zone process-wide through setlocale and the environment, where
 * LANGUAGE also records the last locale applied so that repeating it skips the switch.
 */
#include "locale_switch.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "logger.h"

int set_locale(const char* name) {
    if (name) {
        const char* language = std::getenv("LANGUAGE");
        if (!language || std::strcmp(language, name) != 0) {
            if (!std::setlocale(LC_ALL, name) || !std::setlocale(LC_TIME, name)) {
                mainLog.error("setting locale %s failed", name);
                return -1;
            }
            // Written only after both calls succeed, so a failed switch is tried again next time.
            setenv("LANGUAGE", name, 1);
            if (*name && std::strcmp(name, "C") != 0) mainLog.debug("set locale to '%s'", name);
        }
    }
    // Numbers in stylesheets and agent messages are always written with a point.
    std::setlocale(LC_NUMERIC, "C");
    return 0;
}

boost::optional<std::string> set_time_zone(const char* name) {
    boost::optional<std::string> previous;
    // Copied before setenv or unsetenv can invalidate the pointer from getenv.
    if (const char* tz = std::getenv("TZ")) previous = std::string(tz);
    if (name && *name) {
        setenv("TZ", name, 1);
        mainLog.debug("Setting time-zone to '%s'", name);
    } else {
        unsetenv("TZ");
    }
    return previous;
}

void unset_time_zone() { unsetenv("TZ"); }
