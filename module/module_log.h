// Where the module's texts go: the web server's error log at error level.
// The parts of the module that do not know the web server get the sink as a
// function; the tests collect the texts.
#pragma once

#include <functional>
#include <string>

namespace qxcpmod {

using LogSink = std::function<void(const std::string& text)>;

// printf-style formatting into a std::string (the result is a text for the
// log, never used as a format again).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes from outside made safe for a log line: control bytes, DEL and bytes
// above 0x7E are written as \xHH; past the log's bound they are cut, with
// the marker of their full length (protocol/log_bound.h).
std::string printable_text(const char* data, size_t length);

// A whole line for the web server's error log, which writes what it is
// given: control bytes (CR and LF among them) and DEL as \xHH, so that no
// value inside a line (a decoded URL, a name from a body) can end it and
// forge the next. Other bytes stay, so texts already made printable read
// the same.
std::string log_line_text(const std::string& text);

}  // namespace qxcpmod
