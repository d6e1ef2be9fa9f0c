// Binding a page's parameters on its transformation context.
//
// The parameters come as libxslt's array of names and XPath expressions
// (xslt_params.h). Most of them are string literals, and libxslt would
// compile and evaluate each one as XPath on every page for nothing: a
// literal's value is its text. Those are bound as strings at once; every
// other expression (a number, a function call, concat() of quotes) is left
// to libxslt to evaluate as before.
#pragma once

#include <vector>

#include <libxslt/xsltInternals.h>

#include "xslt_params.h"

// Binds the plain literals of `params` ('text' or "text") on `ctxt` as the
// strings they stand for, and fills `evaluated` with the others as libxslt's
// parameter array (name, expression, ..., nullptr), pointing into `params`.
// `evaluated` holds just the final nullptr when nothing is left. Call it on
// a fresh context, before xsltApplyStylesheetUser.
void xslBindParams(xsltTransformContextPtr ctxt, const QXCPXSLTInputValues& params,
                   std::vector<const char*>& evaluated);
