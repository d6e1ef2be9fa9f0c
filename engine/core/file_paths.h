// Stylesheet path resolution and small file helpers.
#pragma once

#include <ctime>
#include <string>

// Maps a stylesheet name or URI to a file path: the URI-unescaped name when
// it names an existing file inside the stylesheet directory, otherwise the
// stylesheet directory joined with the name and normalised. A name that would
// leave the stylesheet directory is refused: -1 (logged). 0 on success.
// An existing file inside a directory given to add_named_file_directory is
// also taken as it is named.
int resolve_xsl_path(const char* name, std::string& path);
// Lets resolve_xsl_path take the existing files of `directory` as named:
// for the files a command line names itself (the connector's stylesheet and
// input), never for names that come with a request. Called at start-up,
// before any transformation; the list is not locked.
void add_named_file_directory(const std::string& directory);
// The same against an explicit directory (empty: no containment check).
int resolve_path_in(const std::string& directory, const char* name, std::string& path);

// Modification time, or -1 (logged; errno left as it was).
time_t get_file_mtime(const std::string& path);
// mkstemp over a copy of the template; the descriptor or -1 (logged).
int open_tmp_file(const std::string& templ, std::string& path);
// The vocabulary cache file under the run-time root.
std::string get_voc_cache_path();
int get_super_user(std::string& name);

// True when `path` (absolute, normalised) is `directory` itself or lies below it.
bool path_is_inside(const std::string& directory, const std::string& path);
// Resolves "." and ".." segments and doubled slashes of an absolute or
// relative path, lexically.
std::string normalize_path(const std::string& path);
