/*
 * Checks the two removals in QXL, removeFile and removeLockedCacheFile, against real entries in a
 * temporary directory. Both meet the same table of path kinds, and the test compares the result,
 * errno and what is left at the path. The remaining tests concern the locked removal alone: a
 * writer takes an flock on the file through its own descriptor and then keeps it, releases it, or
 * renames a new file over the name. Time is read from the monotonic clock, so clock changes do not
 * disturb the measured waits.
 */
#include "qxl/cache_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A directory of the test's own, emptied and removed at its end (the
// tests below make only entries directly in it).
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/qxl-cache-files-XXXXXX";
        // mkdtemp fills in the X characters in templ itself, so the array must be writable and
        // holds the real path after the call.
        m_path = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() {
        // An entry made under a name that is not listed here would stay, and the rmdir of the
        // directory below would then fail because it is not empty. unlink does not take a
        // directory, so "dir" falls through to rmdir; names a test did not use fail both calls
        // without effect.
        for (const char* name : {"cache", "empty", "dir", "target", "link", "fifo", "sock", "cache.new"}) {
            std::string p = file(name);
            if (unlink(p.c_str()) != 0) rmdir(p.c_str());
        }
        rmdir(m_path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // text is in the file before the path is returned.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

private:
    std::string m_path;
};

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing in its own right,
    // whatever has become of its target.
    return lstat(path.c_str(), &st) == 0;
}

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Each kind of path both removals meet: what they answer and whether the
// thing at the path is gone afterwards.
struct PathCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    int result;
    int error;  // errno on -1
    // Also true for the missing file: nothing is at the path afterwards, and both removals answer
    // 0 for it.
    bool gone;
};

std::vector<PathCase> pathCases() {
    return {
        {"regular file", [](const TempDir& d) { return d.write("cache", "data"); }, 0, 0, true},
        {"empty file", [](const TempDir& d) { return d.write("empty", ""); }, 0, 0, true},
        {"missing file", [](const TempDir& d) { return d.file("missing"); }, 0, 0, true},
        {"directory",
         [](const TempDir& d) {
             mkdir(d.file("dir").c_str(), 0755);
             return d.file("dir");
         },
         -1, EISDIR, false},
        {"symbolic link to a file",
         [](const TempDir& d) {
             std::string target = d.write("target", "kept");
             EXPECT_EQ(0, symlink(target.c_str(), d.file("link").c_str()));
             return d.file("link");
         },
         -1, EPERM, false},
        {"fifo",
         [](const TempDir& d) {
             EXPECT_EQ(0, mkfifo(d.file("fifo").c_str(), 0600));
             return d.file("fifo");
         },
         -1, EPERM, false},
        {"socket",
         [](const TempDir& d) {
             std::string path = d.file("sock");
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un addr = {};
             addr.sun_family = AF_UNIX;
             // One byte less than the array is copied, and addr starts zeroed, so the path stays
             // terminated. bind creates the socket's entry in the directory, which outlasts the
             // close below.
             std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
             EXPECT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
             close(fd);
             return path;
         },
         -1, EPERM, false},
    };
}

TEST(CacheFiles, BothRemovalsTakeOnlyRegularFiles) {
    for (bool locked : {false, true}) {
        for (const PathCase& c : pathCases()) {
            SCOPED_TRACE(std::string(c.name) + (locked ? " (locked removal)" : " (plain removal)"));
            TempDir dir;
            std::string path = c.make(dir);
            errno = 0;
            int result = locked ? QXL::removeLockedCacheFile(path, 0) : QXL::removeFile(path);
            EXPECT_EQ(c.result, result);
            if (c.result != 0) {
                // errno is compared for refused removals only, since a successful call need not
                // leave it at any particular value.
                EXPECT_EQ(c.error, errno) << strerror(errno);
            }
            EXPECT_EQ(c.gone, !exists(path));
        }
    }
    // A link is refused, and what it points to is left alone.
    TempDir dir;
    std::string target = dir.write("target", "kept");
    ASSERT_EQ(0, symlink(target.c_str(), dir.file("link").c_str()));
    EXPECT_EQ(-1, QXL::removeLockedCacheFile(dir.file("link"), 0));
    EXPECT_EQ(-1, QXL::removeFile(dir.file("link")));
    EXPECT_TRUE(exists(target));
}

TEST(CacheFiles, LockedRemovalLeavesAFileHeldLockedByAWriter) {
    TempDir dir;
    std::string path = dir.write("cache", "half written");
    int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // An flock belongs to the open file description, so it also holds against another open of the
    // same file within this process; no second process is needed to play the writer.
    ASSERT_EQ(0, flock(writer, LOCK_EX));

    long long start = nowMs();
    errno = 0;
    EXPECT_EQ(-1, QXL::removeLockedCacheFile(path, 0));
    EXPECT_EQ(EWOULDBLOCK, errno);
    long long waited = nowMs() - start;
    // The removal gives up after about two seconds; the limits leave 100 ms below that and a
    // second above it for a loaded machine.
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 3000) << "the wait for the lock is bounded";
    EXPECT_TRUE(exists(path));
    EXPECT_EQ("half written", readFile(path));
    close(writer);
}

TEST(CacheFiles, LockedRemovalWaitsForTheWriterToFinish) {
    TempDir dir;
    std::string path = dir.write("cache", "data");
    int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(0, flock(writer, LOCK_EX));
    std::thread release([writer] {
        usleep(300 * 1000);
        // This is the descriptor that took the lock and it was not duplicated, so closing it
        // releases the lock.
        close(writer);
    });
    long long start = nowMs();
    EXPECT_EQ(0, QXL::removeLockedCacheFile(path, 0)) << strerror(errno);
    release.join();
    EXPECT_GE(nowMs() - start, 250);
    EXPECT_FALSE(exists(path));
}

TEST(CacheFiles, LockedRemovalKeepsANewFileRenamedOverTheOldOne) {
    TempDir dir;
    std::string path = dir.write("cache", "old");
    int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(0, flock(writer, LOCK_EX));
    // The writer finishes the way the cache writers do: a new file renamed
    // over the name, then the old one's lock released.
    std::thread finish([&] {
        usleep(200 * 1000);
        std::string fresh = dir.write("cache.new", "new");
        // rename swaps the name to the new file in one step, while the writer's descriptor and its
        // lock stay with the old one. A removal that was waiting for that lock then finds another
        // file under the name and must answer EBUSY instead of deleting "new".
        rename(fresh.c_str(), path.c_str());
        close(writer);
    });
    errno = 0;
    EXPECT_EQ(-1, QXL::removeLockedCacheFile(path, 0));
    EXPECT_EQ(EBUSY, errno);
    finish.join();
    EXPECT_EQ("new", readFile(path));
}

}  // namespace
