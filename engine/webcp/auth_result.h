// AuthResult: the outcome of a log-on step. 3 and above mean logged on, 1
// means "go on trying", a negative value ends the attempt.
#pragma once

typedef int AuthResult;

enum {
    AUTH_UNAUTHORIZED = -5,    // authenticated, but not for this panel
    AUTH_SLAVE_NODE = -4,      // administrator log-on on a node that is not the master
    AUTH_UNAVAILABLE = -3,     // named only
    AUTH_USER_DISABLED = -2,   // named only
    AUTH_FATAL = -1,           // the request cannot go on
    AUTH_NEED_LOGIN = 1,       // not logged on by this method
    AUTH_SAVE_FAILED = 2,      // the new session could not be stored
    AUTH_JUST_LOGGED = 3,      // a new session was made by this request
    AUTH_OK = 4                // logged on, no post-log-on step
};

// The log name of a result; "unknown" for 2 and values outside the table.
const char* auth_result_name(AuthResult result);
