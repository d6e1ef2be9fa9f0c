/*
 * Delivers a mode's result bytes to a descriptor and, for work in place, carries a temporary file
 * from its creation to the rename over the target. The calls must come in order: create(), writing
 * through descriptor(), then replaceTarget(). The destructor reads m_replaced to decide whether
 * the temporary file has to go. Log lines print errno through %m, so nothing that may change errno
 * belongs between a failing call and its message.
 */
#include "output_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "file_paths.h"
#include "logger.h"

int write_result(int fd, const std::string& bytes, const std::string& where) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            mainLog.error("Failed to write the result to %s: %m", where.c_str());
            return -1;
        }
        // write may take less than it was offered: if 4096 of 10000 bytes go out, the next round
        // offers the remaining 5904. An empty result skips the loop and succeeds.
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

ReplacementFile::ReplacementFile(const std::string& target) : m_target(target), m_replaced(false) {}

ReplacementFile::~ReplacementFile() {
    // After the rename the temporary name is no longer this object's, so it must not be unlinked.
    // An empty m_path means that create() made no file.
    if (m_replaced) return;
    m_file.close();
    if (!m_path.empty()) unlink(m_path.c_str());
}

int ReplacementFile::create() {
    // "/srv/a.xml" splits into "/srv/" and "a.xml"; a bare "a.xml" has an empty directory part,
    // which keeps the template relative to the working directory.
    const size_t slash = m_target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    if (name.empty()) return -1;
    const std::string templ = directory + name + ".XXXXXX";
    std::string path;
    QXL::QXLHandle file(open_tmp_file(templ, path));
    if (!file.isValid()) {
        mainLog.error("Failed to create temporary output file %s: %m", templ.c_str());
        return -1;
    }
    m_file = std::move(file);
    m_path = path;
    return 0;
}

int ReplacementFile::adoptTargetAttributes() {
    struct stat st;
    if (stat(m_target.c_str(), &st) != 0) {
        mainLog.error("Failed to stat source data file '%s': %m", m_target.c_str());
        return -1;
    }
    // Through the descriptor: the attributes land on the file this object
    // made, whatever happens to its name meanwhile.
    if (fchmod(m_file.get(), st.st_mode & 07777) != 0 || fchown(m_file.get(), st.st_uid, st.st_gid) != 0) {
        mainLog.error("Failed to set mode/ownership to resulting file '%s': %m", m_path.c_str());
        return -1;
    }
    return 0;
}

int ReplacementFile::replaceTarget() {
    if (!m_file.isValid()) return -1;
    if (adoptTargetAttributes() != 0) return -1;
    // The content is flushed before the rename gives it the target's name, and a failed close
    // still stops the replacement.
    if (fsync(m_file.get()) != 0 || m_file.close() != 0) {
        mainLog.error("Failed to write temporary output file %s: %m", m_path.c_str());
        return -1;
    }
    if (rename(m_path.c_str(), m_target.c_str()) != 0) {
        mainLog.error("Failed to rename '%s' to '%s': %m", m_path.c_str(), m_target.c_str());
        return -1;
    }
    m_replaced = true;
    return 0;
}
