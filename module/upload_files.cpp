/*
 * Creates uniquely named files for uploads and clears leftovers from the upload directory.
 * Creation and removal share one name template, so a change to it must keep is_upload_file_name in
 * step. The two name helpers work on the client's file name, which plays no part in the name on
 * disk.
 */
#include "upload_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace qxcpmod {

namespace {

const char kTemplate[] = "qxcp.XXXXXX";
// Room the directory leaves for '/', the template and the NUL in a path
// buffer of 4096 bytes.
const size_t kMaxDirectory = 4083;

}  // namespace

// Cuts at either kind of slash: "C:\docs\a.txt" gives "a.txt", and "docs/" gives an empty name,
// which remote_name_acceptable refuses.
std::string remote_file_name(const std::string& fileName) {
    size_t cut = fileName.find_last_of("/\\");
    return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

bool remote_name_acceptable(const std::string& remoteName) {
    return !remoteName.empty() && remoteName != "." && remoteName != ".." &&
           remoteName.find('\0') == std::string::npos;
}

QXL::QXLHandle create_upload_file(const std::string& directory, std::string* path, const LogSink& log) {
    if (directory.empty()) return QXL::QXLHandle();
    struct stat st;
    if (stat(directory.c_str(), &st) != 0) {
        log(format_text("Upload path %s not found", directory.c_str()));
        return QXL::QXLHandle();
    }
    if (!S_ISDIR(st.st_mode)) {
        log(format_text("Upload path %s is not directory", directory.c_str()));
        return QXL::QXLHandle();
    }
    // 4083 characters, a slash, the 11 of the template and the NUL make exactly 4096.
    if (directory.size() > kMaxDirectory) {
        log("Upload dir path too long");
        return QXL::QXLHandle();
    }
    if (directory[0] != '/') return QXL::QXLHandle();
    std::string name = directory;
    if (name.back() != '/') name += '/';
    name += kTemplate;
    std::unique_ptr<char[]> buffer(new char[name.size() + 1]);
    // mkstemp writes the final name into its argument, so it gets a copy and `name` keeps the
    // template for the log.
    std::memcpy(buffer.get(), name.c_str(), name.size() + 1);
    QXL::QXLHandle file(mkstemp(buffer.get()));
    if (!file.isValid()) {
        log(format_text("tmpnam failed for %s", name.c_str()));
        return QXL::QXLHandle();
    }
    fchmod(file.get(), 0600);
    *path = buffer.get();
    return file;
}

bool is_upload_file_name(const char* name) {
    // "qxcp.a1B2c3" has the required 11 characters; "qxcp.conf" has 9 and is left alone.
    if (std::strncmp(name, "qxcp.", 5) != 0 || std::strlen(name) != sizeof kTemplate - 1) return false;
    for (const char* p = name + 5; *p; ++p) {
        bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (!ok) return false;
    }
    return true;
}

// Age is not checked, so this must not run while a request still uses its uploads.
void remove_upload_files(const std::string& directory) {
    if (directory.empty()) return;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    int dfd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        if (!is_upload_file_name(entry->d_name)) continue;
        struct stat st;
        // The entry itself, never what a symbolic link points to.
        if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        unlinkat(dfd, entry->d_name, 0);
    }
}

}  // namespace qxcpmod
