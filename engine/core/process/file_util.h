// Whole-file reading.
#pragma once

#include <string>

// Reads the whole file into `out` through a read-only shared mapping.
// 0, or -1 with errno of the failed call when the file cannot be opened,
// sized or mapped (an empty file cannot be mapped and fails too). Logs
// nothing.
int read_whole_file(const std::string& path, std::string& out);
