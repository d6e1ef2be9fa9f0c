// Upload files: one temporary file "qxcp.XXXXXX" (owner read and write
// only) in the upload directory per uploaded file, and the start-up
// clean-up of what earlier runs left there.
#pragma once

#include <string>

#include "module_log.h"
#include "qxl/handle.h"

namespace qxcpmod {

// The client's file name after its last '/' or '\'; empty when nothing is
// left.
std::string remote_file_name(const std::string& fileName);
// Whether a remote name may be handed on: not empty, not "." or "..", and
// without a NUL.
bool remote_name_acceptable(const std::string& remoteName);

// Creates a new upload file in `directory` (an absolute path): its open
// handle with *path set, or an empty handle (logged, except for a relative
// directory).
QXL::QXLHandle create_upload_file(const std::string& directory, std::string* path, const LogSink& log);

// Whether a directory entry's name is one of the upload files' names.
bool is_upload_file_name(const char* name);
// Removes the regular files named like upload files from the directory;
// anything else stays. A directory that cannot be opened is skipped.
void remove_upload_files(const std::string& directory);

}  // namespace qxcpmod
