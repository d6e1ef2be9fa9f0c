// printf formatting for the logs: every "%s" value longer than the log's
// bound (protocol/log_bound.h) is cut to it with the marker of its full
// length, so a message made of values from outside stays bounded whatever
// their size. Everything else is formatted as vsnprintf formats it.
#pragma once

#include <cstdarg>
#include <string>

// Append the formatted text to `out`; errno is `savedErrno` wherever a
// conversion may read it ("%m"). False when formatting fails.
//
// As vsnprintf formats it.
bool format_text(std::string& out, int savedErrno, const char* format, va_list args);
// With every "%s" value cut to the bound.
bool format_log_text(std::string& out, int savedErrno, const char* format, va_list args);
