#include "environment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qxagent {

namespace {

void split(const std::string& text, std::vector<std::string>* out) {
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        out->push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

EnvironmentFileStatus statusOf(int error) {
    switch (error) {
    case ENOENT:
        return ENV_FILE_MISSING;
    case ELOOP:
        return ENV_FILE_OUTSIDE;
    case ENOTDIR:
        return ENV_FILE_NOT_FILE;
    default:
        return ENV_FILE_FAILED;
    }
}

}  // namespace

bool environmentPathParts(const std::string& cwd, const std::string& path, std::vector<std::string>* parts) {
    if (cwd.find('\0') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::vector<std::string> raw;
    if (path.empty() || path[0] != '/') split(cwd, &raw);
    split(path, &raw);
    std::vector<std::string> made;
    for (const std::string& part : raw) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (made.empty()) return false;
            made.pop_back();
            continue;
        }
        made.push_back(part);
    }
    *parts = made;
    return true;
}

EnvironmentFileStatus openEnvironmentFile(const std::string& dir, const std::vector<std::string>& parts,
                                          QXL::QXLHandle* file) {
    if (parts.empty()) return ENV_FILE_NOT_FILE;
    QXL::QXLHandle at(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.isValid()) return statusOf(errno);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link to a directory fails as "not a directory": tell it apart.
            int error = errno;
            struct stat st;
            if (fstatat(at.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return ENV_FILE_OUTSIDE;
            return statusOf(error);
        }
        at.reset(next);
    }
    // O_NONBLOCK: a FIFO put in the environment must not hold the agent.
    QXL::QXLHandle opened(openat(at.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.isValid()) return statusOf(errno);
    struct stat st;
    if (fstat(opened.get(), &st) != 0) return ENV_FILE_FAILED;
    if (!S_ISREG(st.st_mode)) return ENV_FILE_NOT_FILE;
    file->reset(opened.release());
    return ENV_FILE_OK;
}

}  // namespace qxagent
