// Values from outside (a request's fields and headers, a user name, a URL)
// are logged cut to a bound: one request then adds to the logs a small
// multiple of the bound, whatever its size. A cut value ends with a marker
// of its full length, "...[3145728 bytes]"; a value within the bound is
// logged as it is.
#pragma once

#include <cstddef>
#include <string>

// The most bytes of one value a log shows.
constexpr size_t kLogValueBound = 1024;

// `value` as a log shows it: itself within the bound, else its first bytes
// (never a part of a UTF-8 character) and the marker.
std::string bounded_log_value(const std::string& value);
std::string bounded_log_value(const char* data, size_t length);
// The marker that ends a cut value of `length` bytes.
std::string log_cut_marker(size_t length);
