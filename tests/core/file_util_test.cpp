/*
 * Reads files of several kinds through read_whole_file and checks the result, the output string
 * and errno. The fixture gives each test its own directory and removes the files recorded in it
 * afterwards.
 */
#include "file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/file_util_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override {
        // rmdir only removes an empty directory, so whatever a test creates there must be in the
        // list.
        for (const std::string& f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::string make(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
        files.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> files;
};

}  // namespace

TEST_F(FileUtilTest, ReadsTheWholeFile) {
    // The explicit length, 6 + 1 + 10 + 7 = 24, keeps the zero byte and what follows it. Without
    // it the string would end after "<conf>".
    std::string content("<conf>\0binary too</conf>", 24);
    std::string out = "old";
    ASSERT_EQ(0, read_whole_file(make("a.conf", content), out));
    EXPECT_EQ(content, out);
}

TEST_F(FileUtilTest, FailuresKeepErrno) {
    // Must survive all four failures below, so a failed read leaves the caller's string as it was.
    std::string out = "old";
    errno = 0;
    EXPECT_EQ(-1, read_whole_file(dir + "/missing", out));
    EXPECT_EQ(ENOENT, errno);
    errno = 0;
    EXPECT_EQ(-1, read_whole_file(make("empty", ""), out));  // an empty mapping is refused
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, read_whole_file(dir, out));  // a directory cannot be mapped
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    files.push_back(fifo);
    EXPECT_EQ(-1, read_whole_file(fifo, out));  // fails instead of waiting for a writer
    EXPECT_EQ("old", out);
}
