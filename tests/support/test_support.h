// Small helpers shared by the unit tests: a temporary directory removed at
// the end of the test, whole-file reads and writes, directory listings, and
// a capture of the main
// log into a file of that directory.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logger.h"
#include "support/temp_dir.h"

namespace qxcp_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The names in a directory, "." and ".." left out, sorted; none when it
// cannot be read.
inline std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Sends mainLog to a file (errors no longer reach standard error) for the
// capture's lifetime.
class MainLogCapture {
public:
    explicit MainLogCapture(const TempDir& dir) : m_path(dir.file("main.log")), m_flags(mainLog.flags()) {
        mainLog.setFlags(QXCPLogger::TO_FILE);
        mainLog.open(m_path);
    }
    ~MainLogCapture() {
        mainLog.close();
        mainLog.setFlags(m_flags);
    }
    std::string text() const { return read_file(m_path); }
    // Forgets what was logged so far.
    void clear() const { truncate(m_path.c_str(), 0); }

private:
    std::string m_path;
    int m_flags;
};

}  // namespace qxcp_test
