// Files of an environment as the filer reaches them: an environment's path
// (absolute, or relative to a working directory) names a file below that
// environment's own directory, and never anything outside it. Downloads
// read such files; uploads write them chunk by chunk.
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
    ENV_FILE_GAP,       // a chunk that starts past the end of the file
};

// Opens the regular file `parts` below `dir` for reading, one component at a
// time, following no symbolic link.
EnvironmentFileStatus openEnvironmentFile(const std::string& dir, const std::vector<std::string>& parts,
                                          QXL::QXLHandle* file);

// Opens the directory that holds the last of `parts` below `dir` (`dir`
// itself for one part), one component at a time, following no symbolic
// link. ENV_FILE_NOT_FILE for no parts.
EnvironmentFileStatus openEnvironmentParent(const std::string& dir, const std::vector<std::string>& parts,
                                            QXL::QXLHandle* parent);

// Makes the directory `dir` (mode 0755) and the directories above it that
// are missing; 0, or -1 with errno.
int makeDirectories(const std::string& dir);

// Writes one chunk of an upload into the file `name` of the directory
// `parent`:
// - `offset` -2 makes the file anew: the bytes go to a new file of the
//   directory that then takes the name's place, so that a failed chunk
//   leaves what was there before and no half-written file;
// - an offset of 0 or more writes the bytes there in the existing file; a
//   chunk that would leave a hole (past the file's end) is refused, one that
//   fails to be written leaves the file as long as it was.
// A symbolic link in the name's place is refused (ENV_FILE_OUTSIDE), so is
// what is no regular file.
EnvironmentFileStatus writeEnvironmentChunk(int parent, const std::string& name, long long offset,
                                            const std::string& bytes);

}  // namespace qxagent
