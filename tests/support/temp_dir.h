// A temporary directory for one test, removed with everything in it at the
// end.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qxcp_test {

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/qxcp-test-XXXXXX";
        m_path = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() {
        if (!m_path.empty())
            nftw(m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file below the directory and answers its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << text;
        return file(name);
    }

private:
    std::string m_path;
};

}  // namespace qxcp_test
