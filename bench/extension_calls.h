// The extension calls the extension benchmark puts into its pages: one
// entry per family, each call an XPath expression evaluated once per row of
// a 1,000-row list page, with the row element as the context node (its
// text in ".", its number in "@n"). A family adds its entry to the list in
// extension_calls.cpp; the benchmark makes one page per family.
#pragma once

#include <string>
#include <vector>

struct ExtensionBenchFamily {
    std::string name;
    std::vector<std::string> calls;
    // Namespace declarations the calls need beyond xsl: and kp:, written on
    // the stylesheet element ("xmlns:str='http://exslt.org/strings'").
    std::string namespaces;
};

const std::vector<ExtensionBenchFamily>& extension_bench_families();

// The text of row n of the page, the subject of every call: a user name, a
// key=value pair and a date.
std::string extension_bench_row_text(int n);
