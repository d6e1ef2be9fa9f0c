// The error codes of the agent protocol by name, over the one table in
// protocol_errors.def, so that no code is typed twice:
//     QXL::AgentErrors::SESSION_EXPIRED   an agent's answer the panel acts on
//     QXL::QXLErrors::TIMEOUT             the framework's (qxl/op_errors.h)
//
// Header-only: the stand-in agent and code below the platform library can use
// it without linking it.
#pragma once

#include <cstddef>

namespace QXL {

// The agent's errors that the panel tells apart by their code.
struct AgentErrors {
    enum Code : int {
#define QXL_AGENT_ERROR(code, name) name = code,
#include "protocol/protocol_errors.def"
#undef QXL_AGENT_ERROR
    };
};

namespace protocol_errors_detail {

inline constexpr int kAllCodes[] = {
#define QXL_FRAMEWORK_ERROR(code, name, text) code,
#define QXL_AGENT_ERROR(code, name) code,
#include "protocol/protocol_errors.def"
#undef QXL_FRAMEWORK_ERROR
#undef QXL_AGENT_ERROR
};

// 0 is no error (an answer without one); a repeated code would mean two
// things to whoever reads it.
template <size_t N>
constexpr bool codesAreSound(const int (&codes)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (codes[i] == 0) return false;
        for (size_t j = i + 1; j < N; ++j) {
            if (codes[i] == codes[j]) return false;
        }
    }
    return true;
}

static_assert(codesAreSound(kAllCodes), "protocol_errors.def: error codes must be non-zero and unique");

}  // namespace protocol_errors_detail

}  // namespace QXL
