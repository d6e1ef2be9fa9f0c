// The error stream of extension functions. A report is a chain
//     xslLevelError << "text " << value << xslFlush;
// The text collects in the current transformation's stream and is handed to
// libxslt's error handler as "<prefix>:<function>() : <text>" when flushed.
// An error leaves the transformation in the error state (it fails); a
// warning is reported and the transformation goes on as before.
#pragma once

#include <ostream>

#include <libxml/xmlstring.h>

#include "extension_context.h"

enum xslLogLevel {
    xslLevelWarning = 0,
    xslLevelError = 1,
};

// Reports the stream's text for the current transformation and empties the
// stream; without a current transformation the text stays buffered.
std::ostream& xslFlush(std::ostream& os);

template <class T>
xslLogLevel operator<<(xslLogLevel level, const T& value) {
    xslErrorStream() << value;
    return level;
}

xslLogLevel operator<<(xslLogLevel level, const xmlChar* value);
xslLogLevel operator<<(xslLogLevel level, xmlChar* value);
// Ends a chain: a warning is reported at once (whatever the manipulator)
// and the transformation's state is left as it was; an error applies the
// manipulator (xslFlush reports, std::endl only adds a newline).
xslLogLevel operator<<(xslLogLevel level, std::ostream& (*manipulator)(std::ostream&));
