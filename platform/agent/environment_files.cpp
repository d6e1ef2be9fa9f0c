/*
 * Resolves paths inside an environment and reads or writes files there without following symbolic
 * links below its directory. environmentPathParts reduces a path to plain names, and
 * openEnvironmentParent walks them down to a descriptor of the containing directory. The last name
 * is then opened by openEnvironmentFile or written by writeEnvironmentChunk, relative to that
 * descriptor, so a directory renamed or replaced meanwhile does not redirect the step. An upload
 * begins with the first chunk, which replaces the file; later chunks write into the file in place.
 */
#include "environment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "sdk/file_records.h"

namespace qxagent {

namespace {

// Empty pieces are kept: "/a//b" gives "", "a", "" and "b", and an empty text gives one empty
// piece. environmentPathParts drops them.
void split(const std::string& text, std::vector<std::string>* out) {
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        out->push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isLink(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// ELOOP is what an open with O_NOFOLLOW reports when the last name is a link, hence "outside".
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

// pwrite may store less than asked, so the loop goes on from the bytes already done and repeats an
// interrupted call. A result of 0 counts as failure, since retrying it could loop forever.
int writeAll(int fd, const std::string& bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// A new file of the directory with a name of its own (hidden, so that
// nobody takes it for an uploaded file); -1 when none could be made.
int newHiddenFile(int dir, std::string* name) {
    static std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[32];
        std::snprintf(text, sizeof text, ".upload-%016llx", static_cast<unsigned long long>(random()));
        // O_EXCL makes the call fail if the name exists in any form, even as a link. Only that
        // case is worth another name; other errors would just repeat.
        int fd = openat(dir, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *name = text;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The file made anew: written aside, then renamed into place (a rename
// replaces a name, it never follows a link there).
EnvironmentFileStatus replaceFile(int dir, const std::string& name, const std::string& bytes) {
    struct stat st;
    // A name that does not exist yet is the normal case for a new upload, so ENOENT passes.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return ENV_FILE_OUTSIDE;
        if (!S_ISREG(st.st_mode)) return ENV_FILE_NOT_FILE;
    } else if (errno != ENOENT) {
        return statusOf(errno);
    }
    std::string hidden;
    QXL::QXLHandle file(newHiddenFile(dir, &hidden));
    if (!file.isValid()) return ENV_FILE_FAILED;
    // The order matters: the rename comes after all bytes are written and close has succeeded, so
    // the final name does not show a partial file. Both names are in one directory, which keeps
    // the rename within one file system.
    bool done = writeAll(file.get(), bytes, 0) == 0 && file.close() == 0 &&
                renameat(dir, hidden.c_str(), dir, name.c_str()) == 0;
    if (!done) {
        // Saved first, because unlinkat may overwrite errno. EISDIR means a directory holds the
        // target name in spite of the check above.
        int error = errno;
        unlinkat(dir, hidden.c_str(), 0);
        return error == EISDIR ? ENV_FILE_NOT_FILE : ENV_FILE_FAILED;
    }
    return ENV_FILE_OK;
}

}  // namespace

bool environmentPathParts(const std::string& cwd, const std::string& path, std::vector<std::string>* parts) {
    // System calls end a name at a NUL, so they would act on a shorter name than the one examined
    // here.
    if (cwd.find('\0') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::vector<std::string> raw;
    // An absolute path ignores cwd. With cwd "/var", the path "../etc/x" becomes "etc", "x".
    if (path.empty() || path[0] != '/') split(cwd, &raw);
    split(path, &raw);
    std::vector<std::string> made;
    for (const std::string& part : raw) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the environment's root is refused, not clamped, and *parts keeps its
            // old content. Since ".." is resolved here, none is left for openat to follow.
            if (made.empty()) return false;
            made.pop_back();
            continue;
        }
        made.push_back(part);
    }
    *parts = made;
    return true;
}

EnvironmentFileStatus openEnvironmentParent(const std::string& dir, const std::vector<std::string>& parts,
                                            QXL::QXLHandle* parent) {
    // No parts means the path names the environment's root, which is a directory.
    if (parts.empty()) return ENV_FILE_NOT_FILE;
    QXL::QXLHandle at(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.isValid()) return statusOf(errno);
    // Stops before the last name, which is left to the caller. With a single part the loop does
    // not run and the parent is dir itself.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link to a directory fails as "not a directory": tell it apart.
            int error = errno;
            if (isLink(at.get(), parts[i])) return ENV_FILE_OUTSIDE;
            return statusOf(error);
        }
        at.reset(next);
    }
    parent->reset(at.release());
    return ENV_FILE_OK;
}

EnvironmentFileStatus openEnvironmentFile(const std::string& dir, const std::vector<std::string>& parts,
                                          QXL::QXLHandle* file) {
    QXL::QXLHandle at;
    EnvironmentFileStatus status = openEnvironmentParent(dir, parts, &at);
    if (status != ENV_FILE_OK) return status;
    // O_NONBLOCK: a FIFO put in the environment must not hold the agent.
    QXL::QXLHandle opened(openat(at.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.isValid()) return statusOf(errno);
    struct stat st;
    // Asks about the open descriptor, not the name, so the file checked is the very one handed
    // out.
    if (fstat(opened.get(), &st) != 0) return ENV_FILE_FAILED;
    if (!S_ISREG(st.st_mode)) return ENV_FILE_NOT_FILE;
    file->reset(opened.release());
    return ENV_FILE_OK;
}

// Tries the full path first and climbs only on ENOENT. If just "/a" exists, "/a/b/c" fails, "/a/b"
// is made by the recursive call, and the last mkdir then succeeds. EEXIST is accepted because
// another process may create the directory in between.
int makeDirectories(const std::string& dir) {
    if (dir.empty()) return 0;
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return -1;
    std::string::size_type slash = dir.find_last_of('/');
    // With no slash, or only a leading one, there is no parent left to create, which ends the
    // recursion.
    if (slash == std::string::npos || slash == 0) return -1;
    if (makeDirectories(dir.substr(0, slash)) != 0) return -1;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST ? 0 : -1;
}

EnvironmentFileStatus writeEnvironmentChunk(int parent, const std::string& name, long long offset,
                                            const std::string& bytes) {
    // The marker is compared before the range check, so it is honoured whatever its value.
    if (offset == QXL::QXLFileInfo::FIRST_CHUNK) return replaceFile(parent, name, bytes);
    if (offset < 0) return ENV_FILE_FAILED;
    // There is no O_CREAT: a later chunk needs the file that the first one made, and a missing one
    // is reported as such.
    QXL::QXLHandle file(openat(parent, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A directory, or a FIFO without a reader (ENXIO), is no file to write.
    if (!file.isValid()) return errno == EISDIR || errno == ENXIO ? ENV_FILE_NOT_FILE : statusOf(errno);
    struct stat st;
    if (fstat(file.get(), &st) != 0) return ENV_FILE_FAILED;
    if (!S_ISREG(st.st_mode)) return ENV_FILE_NOT_FILE;
    // For a file of 100 bytes, offset 100 appends and a smaller one overwrites, but 101 would
    // leave a hole and is refused.
    if (offset > st.st_size) return ENV_FILE_GAP;
    if (writeAll(file.get(), bytes, static_cast<off_t>(offset)) != 0) {
        // What was written of the chunk past the old end goes again.
        int truncated = ftruncate(file.get(), st.st_size);
        (void)truncated;
        return ENV_FILE_FAILED;
    }
    return ENV_FILE_OK;
}

}  // namespace qxagent
