// Objects that register themselves from static initialisers (operator
// factories, extension functions, log-on methods) are referenced by nothing
// else, so a linker drops them from a static library unless the library is
// linked whole. The build links whole exactly the libraries declared
// SELF_REGISTERING and compiles their sources (and every program's own
// sources, which are always linked) with QXCP_SELF_REGISTERING.
//
// The registration helpers take QXL_SELF_REGISTERING_UNIT as a defaulted
// template argument and call requireSelfRegistering with it: a registration
// compiled anywhere else fails to build instead of being silently lost.
#pragma once

#ifdef QXCP_SELF_REGISTERING
#define QXL_SELF_REGISTERING_UNIT true
#else
#define QXL_SELF_REGISTERING_UNIT false
#endif

namespace QXL {

template <bool Linked>
constexpr void requireSelfRegistering() {
    static_assert(Linked,
                  "an object that registers itself from a static initialiser is built in a library not "
                  "declared SELF_REGISTERING: the linker would drop it");
}

}  // namespace QXL
