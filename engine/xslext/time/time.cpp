// Registration of the time functions in the panel's namespace.
#include "extension_registration.h"
#include "time_functions.h"

namespace {

const _xsltExtEntry g_utime2qxatime("utime2qxatime", xslUtime2QxaTime);
const _xsltExtEntry g_qxatime2utime("qxatime2utime", xslQxaTime2Utime);
const _xsltExtEntry g_qxatime2time("qxatime2time", xslQxaTime2Time);
const _xsltExtEntry g_time2qxatime("time2qxatime", xslTime2QxaTime);
const _xsltExtEntry g_strftime("strftime", xslStrftime);
const _xsltExtEntry g_setTimezone("set-timezone", xslSetTimezone);

}  // namespace
