/*
 * Maps log-on results to fixed texts for the log; they are string literals, so callers may keep
 * the pointer and must not free it.
 */
#include "auth_result.h"

const char* auth_result_name(AuthResult result) {
    switch (result) {
    case AUTH_UNAUTHORIZED:
        return "unauthorized login";
    case AUTH_SLAVE_NODE:
        return "logon into WD on a slave node is prohibited";
    case AUTH_UNAVAILABLE:
        return "authm is unavailable";
    case AUTH_USER_DISABLED:
        return "user is disabled";
    case AUTH_FATAL:
        return "fatal";
    case AUTH_NEED_LOGIN:
        return "need login";
    case AUTH_JUST_LOGGED:
        return "just logged";
    case AUTH_OK:
        return "ok";
    default:
        return "unknown";
    }
}
