// The agent's file operator taking uploads: chunks written into the
// environment's own directory, the first making the file anew, the others
// following at their offsets; no path reaches outside that directory, and a
// chunk that cannot be written leaves no half-written file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_test_support.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

using namespace agent_test;

namespace {

class FilerUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent.service->setEnvironmentsDir(dir.path() + "/env");
        container = dir.path() + "/env/" + kContainer;
        for (const std::string& d : {dir.path() + "/env", container, container + "/root", dir.path() + "/outside"})
            ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
        dir.write("secret.txt", "outside every environment");
    }

    // One chunk as the panel sends it; "ok" or "error <code>".
    std::string upload(const std::string& path, long long offset, const std::string& bytes,
                       const std::string& eid = kContainer, const std::string& size = "") {
        std::string dst = eid.empty() ? "" : "<dst><host>" + eid + "</host></dst>";
        std::string file = "<file><source></source><path>" + b64(path) + "</path><size>" +
                           (size.empty() ? std::to_string(bytes.size()) : size) + "</size><offset>" +
                           std::to_string(offset) + "</offset><body>" + b64(bytes) + "</body></file>";
        return answer("<packet type='2' id='u1'><origin>qxaclient1</origin><target>filer</target>" + dst +
                      "<data><filer><upload><options>1</options>" + file + "</upload></filer></data></packet>");
    }

    std::string answer(const std::string& request) {
        Msg reply(agent.ask(request));
        if (!reply.get()) return "<no reply>";
        if (has(reply.get(), "/data/error")) return "error " + valueAt(reply.get(), "/data/error/code");
        return has(reply.get(), "/data/ok") ? "ok" : textOf(reply.get());
    }

    std::string read(const std::string& path) const { return qxcp_test::read_file(container + path); }

    qxcp_test::TempDir dir;
    Agent agent;
    std::string container;
};

TEST_F(FilerUploadTest, ChunksMakeTheFileAnewThenFollowAtTheirOffsets) {
    const std::string first(16384, 'a'), second(16384, 'b'), last = "tail";
    EXPECT_EQ("ok", upload("/root/backup.tar", -2, first));
    EXPECT_EQ("ok", upload("/root/backup.tar", 16384, second));
    EXPECT_EQ("ok", upload("/root/backup.tar", 32768, last));
    EXPECT_EQ(first + second + last, read("/root/backup.tar"));

    // A new first chunk replaces the whole file, a shorter one too.
    EXPECT_EQ("ok", upload("/root/backup.tar", -2, "new"));
    EXPECT_EQ("new", read("/root/backup.tar"));
    // A chunk sent again at its offset writes the same place.
    EXPECT_EQ("ok", upload("/root/backup.tar", 3, "er"));
    EXPECT_EQ("ok", upload("/root/backup.tar", 3, "ER"));
    EXPECT_EQ("newER", read("/root/backup.tar"));

    // An empty file is one empty first chunk; a relative path starts at the
    // environment's root.
    EXPECT_EQ("ok", upload("root/../root/./empty", -2, ""));
    struct stat st;
    ASSERT_EQ(0, stat((container + "/root/empty").c_str(), &st));
    EXPECT_EQ(0, st.st_size);

    // Without "dst" the node's own directory, made with its first upload.
    EXPECT_EQ("ok", upload("/node.txt", -2, "of the node", ""));
    EXPECT_EQ("of the node", qxcp_test::read_file(dir.path() + "/env/" + kNode + "/node.txt"));
    // Nothing else was left in the directory.
    EXPECT_EQ(std::vector<std::string>({"backup.tar", "empty"}), qxcp_test::directory_entries(container + "/root"));
}

TEST_F(FilerUploadTest, WhatLeavesTheEnvironmentOrIsNoFileIsRefused) {
    ASSERT_EQ(0, symlink((dir.path() + "/secret.txt").c_str(), (container + "/root/link").c_str()));
    ASSERT_EQ(0, symlink((dir.path() + "/outside").c_str(), (container + "/root/up").c_str()));
    ASSERT_EQ(0, symlink((dir.path() + "/outside/new").c_str(), (container + "/root/dangling").c_str()));
    ASSERT_EQ(0, mkfifo((container + "/root/fifo").c_str(), 0600));
    dir.write(std::string("env/") + kContainer + "/root/kept.txt", "kept");
    struct Case {
        std::string path;
        long long offset;
        std::string eid;
        const char* answer;
    };
    const Case cases[] = {
        {"/../../secret.txt", -2, kContainer, "error 403"},
        {"../secret.txt", -2, kContainer, "error 403"},
        {"/root/../../" + std::string(kNode) + "/x", -2, kContainer, "error 403"},
        {"/root/link", -2, kContainer, "error 403"},
        {"/root/link", 0, kContainer, "error 403"},
        {"/root/dangling", -2, kContainer, "error 403"},
        {"/root/up/new", -2, kContainer, "error 403"},
        {std::string("/root/x") + '\0' + "y", -2, kContainer, "error 403"},
        {"/", -2, kContainer, "error 400"},
        {"/root", -2, kContainer, "error 400"},
        {"/root/", 0, kContainer, "error 400"},
        {"/root/fifo", -2, kContainer, "error 400"},
        {"/root/fifo", 0, kContainer, "error 400"},
        {"/root/kept.txt/x", -2, kContainer, "error 400"},
        {"/root/kept.txt", 5, kContainer, "error 400"},
        {"/root/kept.txt", -1, kContainer, "error 400"},
        {"/root/kept.txt", -3, kContainer, "error 400"},
        {"/nodir/x", -2, kContainer, "error 404"},
        {"/root/missing", 0, kContainer, "error 404"},
        {"/root/x", -2, "99999999-0000-0000-0000-000000000000", "error 404"},
        {"/root/x", -2, "not-a-guid", "error 404"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, upload(c.path, c.offset, "payload", c.eid)) << c.path << " at " << c.offset;

    // Nothing outside was touched, nothing inside was left half-made.
    EXPECT_EQ("outside every environment", qxcp_test::read_file(dir.path() + "/secret.txt"));
    EXPECT_TRUE(qxcp_test::directory_entries(dir.path() + "/outside").empty());
    EXPECT_EQ("kept", read("/root/kept.txt"));
    EXPECT_EQ(std::vector<std::string>({"dangling", "fifo", "kept.txt", "link", "up"}),
              qxcp_test::directory_entries(container + "/root"));
    EXPECT_EQ(std::vector<std::string>({"root"}), qxcp_test::directory_entries(container));
    // No directory was made for the environments the agent does not know.
    EXPECT_EQ(std::vector<std::string>({kContainer}), qxcp_test::directory_entries(dir.path() + "/env"));
}

TEST_F(FilerUploadTest, MalformedUploadsAreRefused) {
    const std::string path = "<path>" + b64("/root/x") + "</path>";
    const std::string head = std::string("<packet id='m'><dst><host>") + kContainer +
                             "</host></dst><data><filer><upload>";
    const char* const files[] = {
        "",
        "<file/>",
        "<file><size>1</size><offset>-2</offset><body>eA==</body></file>",
    };
    for (const char* file : files)
        EXPECT_EQ("error 400", answer(head + file + "</upload></filer></data></packet>")) << file;
    const std::string rest[] = {"<offset>-2</offset><body>eA==</body>", "<size>1</size><body>eA==</body>",
                                "<size>1</size><offset>-2</offset>", "<size>x</size><offset>-2</offset><body>eA==</body>",
                                "<size>1</size><offset>-2</offset><body>%%%</body>"};
    for (const std::string& r : rest)
        EXPECT_EQ("error 400", answer(head + "<file>" + path + r + "</file></upload></filer></data></packet>")) << r;
    // The size must be the body's.
    EXPECT_EQ("error 400", upload("/root/x", -2, "four", kContainer, "5"));
    EXPECT_EQ("error 400", upload("/root/x", -2, "four", kContainer, "3"));
    EXPECT_TRUE(qxcp_test::directory_entries(container + "/root").empty());
}

// The file-size limit makes writes fail part way, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {bytes, m_old.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    bool set() const { return m_set; }

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int);
    bool m_set = false;
};

TEST_F(FilerUploadTest, AChunkThatCannotBeWrittenLeavesNoHalfWrittenFile) {
    dir.write(std::string("env/") + kContainer + "/root/kept.txt", "what was there");
    ASSERT_EQ("ok", upload("/root/growing", -2, std::string(6000, 'a')));
    {
        FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.set());
        // A first chunk over the limit: the file it would replace stays.
        EXPECT_EQ("error 500", upload("/root/kept.txt", -2, std::string(10000, 'x')));
        // A later chunk over the limit: the file keeps its old length.
        EXPECT_EQ("error 500", upload("/root/growing", 6000, std::string(4000, 'b')));
    }
    EXPECT_EQ("what was there", read("/root/kept.txt"));
    EXPECT_EQ(std::string(6000, 'a'), read("/root/growing"));
    EXPECT_EQ(std::vector<std::string>({"growing", "kept.txt"}), qxcp_test::directory_entries(container + "/root"));
}

}  // namespace
