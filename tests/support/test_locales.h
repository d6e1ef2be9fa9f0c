// What translated pages need in a test: the locales de_DE.UTF-8 and
// en_US.UTF-8, made by the tests themselves with localedef (once per build
// tree, under locales/ beside the test program) and used through LOCPATH,
// and the repository's catalogues compiled into a directory of the test.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qxcp_test {

// The directory holding the two locales; "" (with the reason in `why`)
// when they cannot be made.
inline std::string testLocales(std::string& why) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return why = "no /proc/self/exe", std::string();
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/')) + "/locales";
    ::mkdir(dir.c_str(), 0755);
    // Test programs run side by side: one makes the locales, the others wait.
    const int lock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return why = "cannot open the lock in " + dir, std::string();
    ::flock(lock, LOCK_EX);
    for (const char* name : {"de_DE", "en_US"}) {
        const std::string target = dir + "/" + name + ".UTF-8";
        struct stat st;
        if (::stat((target + "/LC_CTYPE").c_str(), &st) == 0) continue;
        const std::string part = target + ".part";
        const std::string command = "rm -rf '" + part + "' && localedef -i " + name + " -f UTF-8 '" + part +
                                    "' >/dev/null 2>&1; test -f '" + part + "/LC_CTYPE' && mv '" + part + "' '" +
                                    target + "'";
        if (std::system(command.c_str()) != 0) why = "localedef could not make " + target;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return why.empty() ? dir : std::string();
}

// Sets LOCPATH to the test locales while it lives; `ok` tells whether they
// could be made (`why` says why not).
class TestLocales {
public:
    TestLocales() {
        const std::string dir = testLocales(why);
        ok = !dir.empty();
        if (const char* old = std::getenv("LOCPATH")) {
            m_had = true;
            m_old = old;
        }
        if (ok) setenv("LOCPATH", dir.c_str(), 1);
    }
    ~TestLocales() {
        if (m_had)
            setenv("LOCPATH", m_old.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    TestLocales(const TestLocales&) = delete;
    TestLocales& operator=(const TestLocales&) = delete;

    bool ok = false;
    std::string why;

private:
    bool m_had = false;
    std::string m_old;
};

// Compiles i18n/<language>.po of the repository for every language into
// directory/<language>/LC_MESSAGES/qxcp.mo; false when msgfmt fails.
inline bool compileCatalogues(const std::string& directory) {
    for (const char* language : {"de", "en"}) {
        const std::string messages = directory + "/" + language + "/LC_MESSAGES";
        const std::string command = "mkdir -p '" + messages + "' && msgfmt -o '" + messages + "/qxcp.mo' '" +
                                    QXCP_SOURCE_DIR "/i18n/" + language + ".po'";
        if (std::system(command.c_str()) != 0) return false;
    }
    return true;
}

}  // namespace qxcp_test
