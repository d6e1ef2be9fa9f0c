// The time functions: conversions between Unix seconds, the agent's time
// text and ISO 8601 local times, strftime formatting, and the time zone of
// the running transformation. time.cpp registers them in the panel's
// namespace ("kp:").
//
// Times are 64-bit throughout, so times after 2038 convert like any other.
// A zone argument names a zone of the system's zone database or is a POSIX
// zone text; a zone that would read a file outside the database (an
// absolute path, "..") is refused with the error "invalid time zone" and
// the zone text. Each function pushes one value; a wrong argument count
// reports "invalid number of args <n>", sets XPath error 12 and pushes
// nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:utime2qxatime(seconds): the agent time text of the seconds, read from
// the text like atol does (no digits: 0).
void xslUtime2QxaTime(xmlXPathParserContextPtr ctxt, int nargs);
// kp:qxatime2utime(agent time): the Unix seconds of an agent time text (-1
// for a text that is none).
void xslQxaTime2Utime(xmlXPathParserContextPtr ctxt, int nargs);
// kp:qxatime2time(agent time [, zone]): the ISO 8601 local time in the zone
// ("" the system's default zone; absent: the transformation's zone), ending
// in "Z" or the offset "+hh:mm" / "-hh:mm".
void xslQxaTime2Time(xmlXPathParserContextPtr ctxt, int nargs);
// kp:time2qxatime(time [, zone]): the agent time text of an ISO 8601 time
// (date, "T" and time with optional seconds, optional "Z" or "+hh:mm"
// designator, which a zone argument overrides). A text it cannot read warns
// "invalid time format <text>", a time before 1970 or after 9999 "invalid
// time value <text>"; both give the empty string and the transformation goes on.
void xslTime2QxaTime(xmlXPathParserContextPtr ctxt, int nargs);
// kp:strftime(seconds, format [, zone]): the seconds formatted in the zone
// (the empty string when the text would not fit 79 bytes). Seconds no local
// time exists for report "localtime failed for <seconds>" as an error and
// give the empty string.
void xslStrftime(xmlXPathParserContextPtr ctxt, int nargs);
// kp:set-timezone(zone): the zone of the rest of the transformation ("" the
// system's default); the process's zone returns when the transformation
// ends. An empty node-set.
void xslSetTimezone(xmlXPathParserContextPtr ctxt, int nargs);
}
