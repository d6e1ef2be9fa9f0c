// A request body handed out as the web server hands it to the parsers: at
// most `most` bytes a read (and never more than the room given), 0 at the end.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "mfd_parsers.h"

namespace qxcp_test {

inline qxcpmod::BodyReader body_reader(std::string body, size_t most = std::numeric_limits<size_t>::max()) {
    return [body = std::move(body), most, at = size_t(0)](char* buffer, size_t room, int*) mutable -> long {
        size_t n = std::min(std::min(room, most), body.size() - at);
        std::memcpy(buffer, body.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
}

}  // namespace qxcp_test
