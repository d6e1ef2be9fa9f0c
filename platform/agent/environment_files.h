// Files of an environment as the filer reaches them: an environment's path
// (absolute, or relative to a working directory) names a file below that
// environment's own directory, and never anything outside it.
#pragma once

#include <string>
#include <vector>

#include "qxl/handle.h"

namespace qxagent {

// The components of `path` seen from the working directory `cwd` (both in
// the environment's terms; "" and "/" are its root): "." and empty
// components dropped, ".." going one up. False when a ".." would climb
// above the root or a component holds a NUL byte.
bool environmentPathParts(const std::string& cwd, const std::string& path, std::vector<std::string>* parts);

enum EnvironmentFileStatus {
    ENV_FILE_OK,
    ENV_FILE_OUTSIDE,   // a symbolic link on the way: it could point anywhere
    ENV_FILE_MISSING,   // no such file (or no environment directory)
    ENV_FILE_NOT_FILE,  // a directory, a device, a socket...
    ENV_FILE_FAILED,    // any other refusal of the system
};

// Opens the regular file `parts` below `dir` for reading, one component at a
// time, following no symbolic link.
EnvironmentFileStatus openEnvironmentFile(const std::string& dir, const std::vector<std::string>& parts,
                                          QXL::QXLHandle* file);

}  // namespace qxagent
