/*
 * Turns a session id into the path of its upload directory and, on request, makes the base
 * directory and then the one below it. The id may hold only alphanumeric characters, '-' and '_',
 * so no slash or dot can lead out of the base.
 */
#include "qxl/upload_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>

#include "qxl/root_path.h"

namespace QXL {

namespace {

bool safeComponent(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

int makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory is refused with ENOTDIR.
    if (lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

}  // namespace

int getClientUploadDir(const std::string& sessionId, std::string* dir, bool create) {
    if (!dir || !safeComponent(sessionId)) {
        errno = EINVAL;
        return -1;
    }
    const std::string base = getAgentInstallPath("upload", true);
    const std::string path = base + "/" + sessionId;
    if (create && (makeDir(base) != 0 || makeDir(path) != 0)) return -1;
    *dir = path;
    return 0;
}

}  // namespace QXL
