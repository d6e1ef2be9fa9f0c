/*
 * Turns the names and URIs by which stylesheets refer to files into paths. A name is unescaped and
 * stripped of its scheme, tried against the directories registered at start-up, and then resolved
 * against the calling thread's innermost root scope or, without one, the configured directory.
 * Containment compares normalised text, so both sides are made absolute first.
 */
#include "file_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <libxml/xmlIO.h>

#include "application.h"
#include "logger.h"
#include "qxl/root_path.h"
#include "text_escape.h"

namespace {
// Restores errno when the enclosing function returns, whatever its file checks and logging did to
// it.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

// When getcwd fails the result stays relative, and no absolute directory then counts as containing
// it.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalize_path(path);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return normalize_path(path);
    return normalize_path(std::string(cwd) + "/" + path);
}

std::vector<std::string>& named_file_directories() {
    static std::vector<std::string> directories;
    return directories;
}

// The file a stylesheet name or URI stands for: URI-unescaped, without a
// file:// scheme.
std::string candidate_path(const char* name) {
    std::string unescaped = uri_unescape(name);
    std::string candidate = !unescaped.empty() ? unescaped : std::string(name ? name : "");
    if (candidate.compare(0, 7, "file://") == 0) candidate = candidate.substr(7);
    return candidate;
}

// xmlCheckFilename answers 1 for an existing file that is not a directory. A relative candidate is
// looked up from the working directory, not from `directory`.
bool is_existing_file_in(const std::string& directory, const std::string& candidate) {
    return xmlCheckFilename(candidate.c_str()) == 1 && path_is_inside(directory, absolute(candidate));
}
}  // namespace

std::string normalize_path(const std::string& path) {
    const bool abs = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            // ".." removes the segment before it. With none left, an absolute path drops it and a
            // relative one keeps it: "/../a" gives "/a", "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!abs)
                parts.push_back(seg);
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out = abs ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    if (out.empty()) out = ".";
    return out;
}

bool path_is_inside(const std::string& directory, const std::string& path) {
    std::string dir = normalize_path(directory);
    if (dir == "/") return !path.empty() && path[0] == '/';
    // The character after the prefix must be a slash: "/srv/xsl" holds "/srv/xsl/a" but not
    // "/srv/xslt/a".
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

int resolve_path_in(const std::string& directory, const char* name, std::string& path) {
    ErrnoKeeper keep;
    const std::string candidate = candidate_path(name);
    if (directory.empty()) {
        // No stylesheet directory configured: names are taken as they are.
        if (xmlCheckFilename(candidate.c_str()) == 1) {
            path = candidate;
        } else {
            path = normalize_path(candidate);
        }
        return 0;
    }
    const std::string dir = absolute(directory);
    if (is_existing_file_in(dir, candidate)) {
        // Kept as spelled, so a relative name still depends on the working directory.
        path = candidate;
        return 0;
    }
    // An absolute name inside the directory (a kp:include href resolved
    // against its stylesheet's URL) names its file whether or not it exists.
    if (!candidate.empty() && candidate[0] == '/') {
        std::string normal = normalize_path(candidate);
        if (path_is_inside(dir, normal)) {
            path = normal;
            return 0;
        }
    }
    // With "/srv/xsl", "sub/../a.xsl" gives "/srv/xsl/a.xsl", while "../a.xsl" gives "/srv/a.xsl"
    // and is refused with `path` untouched.
    std::string joined = normalize_path(dir + "/" + candidate);
    if (!path_is_inside(dir, joined)) {
        mainLog.error("stylesheet path '%s' leaves the stylesheet directory %s", candidate.c_str(), dir.c_str());
        return -1;
    }
    path = joined;
    return 0;
}

void add_named_file_directory(const std::string& directory) {
    // Made absolute now, so a later change of working directory does not move it.
    named_file_directories().push_back(absolute(directory));
}

namespace {
thread_local const QXCPStylesheetRootScope* t_rootScope = nullptr;
}

QXCPStylesheetRootScope::QXCPStylesheetRootScope(const std::string& directory)
    : m_directory(directory), m_outer(t_rootScope) {
    t_rootScope = this;
}

// Scopes must end in reverse order of creation, on the thread that made them, or the pointer would
// name a dead scope.
QXCPStylesheetRootScope::~QXCPStylesheetRootScope() { t_rootScope = m_outer; }

std::string current_stylesheet_root() {
    if (t_rootScope) return t_rootScope->m_directory;
    auto conf = QXCPApplication::instance().getConfiguration();
    return conf->getPath("xsl");
}

int resolve_xsl_path(const char* name, std::string& path) {
    if (!named_file_directories().empty()) {
        ErrnoKeeper keep;
        const std::string candidate = candidate_path(name);
        // A miss here is no error: the name goes on to the stylesheet root.
        for (const std::string& directory : named_file_directories()) {
            if (is_existing_file_in(directory, candidate)) {
                path = candidate;
                return 0;
            }
        }
    }
    return resolve_path_in(current_stylesheet_root(), name, path);
}

time_t get_file_mtime(const std::string& path) {
    ErrnoKeeper keep;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        mainLog.error("fail to stat('%s'): %m", path.c_str());
        return -1;
    }
    return st.st_mtime;
}

int open_tmp_file(const std::string& templ, std::string& path) {
    // mkstemp writes the chosen name over the template's trailing "XXXXXX", so it needs a
    // writable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        QXCP_LOG_FAILED_CALL("mkstemp");
        return -1;
    }
    path.assign(buf.data());
    return fd;
}

std::string get_voc_cache_path() { return QXL::rootPath("/var/qxcp/ipc/qxcp.voc.cache"); }

int get_super_user(std::string& name) {
    name = "root";
    return 0;
}
