// The running web request operator as extension functions reach it.
#pragma once

#include "extension_context.h"
#include "webcp.h"

// The running operator as a WebCP; null outside a transformation, and null
// after reporting "cannot get WebCP in operator->" as an error when the
// running operator is another one.
template <>
class xsltImpostor<WebCP> {
public:
    virtual ~xsltImpostor() {}
    virtual WebCP* operator->() const;
    WebCP* get() const { return operator->(); }
};
