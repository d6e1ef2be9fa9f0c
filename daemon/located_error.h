// Errors raised inside the director and caught at its entry points carry
// their text in located form: "<signature> at <file>:<line> : <text>".
#pragma once

#include <stdexcept>

#include "logger.h"

#define QXCP_LOCATED_ERROR(text) \
    std::runtime_error(make_error_text(qxcp_source_name(__FILE__), __LINE__, __PRETTY_FUNCTION__, "%s", (text)))
