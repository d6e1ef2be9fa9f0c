// Small helpers shared by the unit tests: a temporary directory removed at
// the end of the test, whole-file reads and writes, directory listings, and
// a capture of the main
// log into a file of that directory.
#pragma once

#include <unistd.h>

#include <string>

#include "logger.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qxcp_test {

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
