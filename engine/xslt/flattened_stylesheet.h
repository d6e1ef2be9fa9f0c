// Flattened stylesheet copies: a second libxslt stylesheet record whose
// template-match structures hold copies of the match records of the compiled
// stylesheet and of every stylesheet in its import tree, merged into one set,
// so that a transformation finds its template in one stylesheet instead of
// walking the import tree. Everything else (templates, variables, keys,
// imports, document, dictionary, output settings) is shared with the compiled
// stylesheet, which must outlive the copy.
//
// A copy matches exactly the nodes the compiled stylesheet matches, with the
// same template for each: import precedence is kept by the priorities given
// to the copied records (see flattened_stylesheet.cpp).
//
// All memory goes through libxml2's allocator: a copy made while the shared
// heap is switched on lives there and must be freed in the same state.
#pragma once

#include <libxslt/xsltInternals.h>

// The flattened copy of `style`, or null (logged) when memory runs out.
xsltStylesheetPtr build_fake_style(xsltStylesheetPtr style);
// Frees what the copy owns and the copy; never touches the compiled
// stylesheet. Nothing for null.
void free_fake_style(xsltStylesheetPtr flat);
