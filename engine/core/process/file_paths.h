// Stylesheet path resolution and small file helpers.
#pragma once

#include <ctime>
#include <string>

// Maps a stylesheet name or URI to a file path: the URI-unescaped name when
// it names an existing file inside the stylesheet root, otherwise the
// stylesheet root joined with the name and normalised. A name that would
// leave the stylesheet root is refused: -1 (logged). 0 on success.
// An existing file inside a directory given to add_named_file_directory is
// also taken as it is named.
int resolve_xsl_path(const char* name, std::string& path);
// The directory resolve_xsl_path keeps names inside: that of the innermost
// live QXCPStylesheetRootScope, else the configuration's path "xsl".
std::string current_stylesheet_root();

// While it lives, resolve_xsl_path (and so xsl:import, xsl:include,
// kp:include and the documents a stylesheet names) resolves against
// `directory`: a request may name a stylesheet root of its own. Scopes nest;
// each is the calling thread's.
class QXCPStylesheetRootScope {
public:
    explicit QXCPStylesheetRootScope(const std::string& directory);
    ~QXCPStylesheetRootScope();
    QXCPStylesheetRootScope(const QXCPStylesheetRootScope&) = delete;
    QXCPStylesheetRootScope& operator=(const QXCPStylesheetRootScope&) = delete;

private:
    std::string m_directory;
    const QXCPStylesheetRootScope* m_outer;
    friend std::string current_stylesheet_root();
};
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
