// Runs the system's xsltproc command once over a stylesheet and a page, the
// way a page would be made without the engine: a new process that compiles
// the stylesheet and transforms the page.
#pragma once

#include <string>

// Runs `xsltproc -o output stylesheet page` and waits for it at most
// `timeoutSeconds` (killed after). True when it exited with 0; otherwise
// false with `error` set.
bool run_xsltproc(const std::string& stylesheet, const std::string& page, const std::string& output,
                  int timeoutSeconds, std::string& error);
