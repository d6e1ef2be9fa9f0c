// The agent's file operator as the web-server module uses it: a download
// in chunks of an environment's file, read from that environment's own
// directory; nothing outside that directory is ever served.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "agent_test_support.h"
#include "support/temp_dir.h"

using namespace agent_test;

namespace {

// Requests go through the agent as whole packets, and the answers are compared as plain strings.
// SetUp() points the service at a temporary environments directory and fills it; download() builds
// one chunk request and passes it to the agent; chunk() turns the reply into either the decoded
// bytes or "error" with its code. The tests differ only in the path, the range and the environment
// they send. The directory must be set before the first request, since paths are resolved beneath
// it.
class FilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent.service->setEnvironmentsDir(dir.path() + "/env");
        container = dir.path() + "/env/" + kContainer;
        node = dir.path() + "/env/" + kNode;
        // Parents come before children because mkdir() makes one level only. A failed ASSERT here
        // also keeps the test body from running on a partial tree.
        for (const std::string& d : {dir.path() + "/env", container, container + "/root", container + "/etc", node})
            ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
        dir.write(std::string("env/") + kContainer + "/root/backup.tar", content);
        dir.write(std::string("env/") + kContainer + "/etc/passwd", "container's own passwd");
        dir.write(std::string("env/") + kNode + "/node.txt", "of the node");
        // This file lies two levels above the container's directory, so "/../../secret.txt" would
        // reach it if the dots were followed.
        dir.write("secret.txt", "outside every environment");
    }

    // One chunk request as the module sends it.
    QXL::QXLMessage* download(const std::string& path, long long offset, long long size, const std::string& eid,
                              const std::string& cwd = "") {
        // An empty EID drops the whole "dst" element instead of sending an empty host; that is how
        // a test addresses the node itself.
        std::string dst = eid.empty() ? "" : "<dst><host>" + eid + "</host></dst>";
        // Both paths travel as base64, so a path holding a zero byte still fits in the XML text.
        std::string body = "<filer><download><packet_mode/>" +
                           (cwd.empty() ? "" : "<cwd>" + b64(cwd) + "</cwd>") + "<file><path>" + b64(path) +
                           "</path><offset>" + std::to_string(offset) + "</offset><size>" + std::to_string(size) +
                           "</size></file></download></filer>";
        return agent.ask("<packet type='2' id='f1'><origin>qxaclient1</origin><target>filer</target>" + dst +
                         "<data>" + body + "</data><cookie><src><target>webclient2</target></src></cookie></packet>");
    }

    // The missing reply and the error are tested before the body, so an empty result stands for a
    // chunk without bytes.
    std::string chunk(const QXL::QXLMessage* reply) {
        if (!reply) return "<no reply>";
        if (has(reply, "/data/error")) return "error " + valueAt(reply, "/data/error/code");
        return base64At(reply, "/data/filer/file/body");
    }

    qxcp_test::TempDir dir;
    Agent agent;
    std::string container, node;
    // The length, 20385, is more than one chunk of 16384. The second chunk holds 3616 "a" and then
    // 385 "b", so a wrong offset moves the border between the letters and the comparison fails.
    std::string content = std::string(20000, 'a') + std::string(385, 'b');
};

TEST_F(FilerTest, AFileComesInTheChunksAskedFor) {
    // 20385 bytes as the module asks for them: 16384 at 0, the rest at 16384.
    Msg first(download("/root/backup.tar", 0, 16384, kContainer));
    Msg second(download("/root/backup.tar", 16384, 20385 - 16384, kContainer));
    EXPECT_EQ(content.substr(0, 16384), chunk(first.get()));
    EXPECT_EQ(content.substr(16384), chunk(second.get()));
    // The cookie and the id must come back as they were sent, alongside the data.
    EXPECT_EQ("webclient2", valueAt(second.get(), "/cookie/src/target"));
    std::string id;
    second->getID(id);
    EXPECT_EQ("f1", id);

    // A chunk past the end holds what is left; one at the end, nothing.
    Msg tail(download("/root/backup.tar", 20380, 16384, kContainer));
    EXPECT_EQ(content.substr(20380), chunk(tail.get()));
    Msg none(download("/root/backup.tar", 20385, 16384, kContainer));
    // An offset equal to the length is a valid request with an empty answer, not an error.
    EXPECT_EQ("", chunk(none.get()));

    // Relative paths start at the working directory; the EID's case does
    // not matter; without "dst" the node's own files are meant.
    Msg relative(download("backup.tar", 0, 5, "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C01", "/root"));
    EXPECT_EQ("aaaaa", chunk(relative.get()));
    Msg ofNode(download("node.txt", 0, 100, ""));
    EXPECT_EQ("of the node", chunk(ofNode.get()));
    Msg inside(download("/root/../etc/./passwd", 0, 100, kContainer));
    // Dots are allowed as long as the result stays inside, and an absolute path counts from the
    // container's directory, not from the host's root.
    EXPECT_EQ("container's own passwd", chunk(inside.get()));
}

TEST_F(FilerTest, PathsThatLeaveTheEnvironmentAreRefused) {
    ASSERT_EQ(0, symlink((dir.path() + "/secret.txt").c_str(), (container + "/root/link").c_str()));
    // Here the link is a directory in the middle of the path, so checking the last component alone
    // would not catch it.
    ASSERT_EQ(0, symlink(dir.path().c_str(), (container + "/root/up").c_str()));
    // Opening a FIFO for reading normally blocks until a writer comes, so the agent has to refuse
    // it without waiting or this test would hang.
    ASSERT_EQ(0, mkfifo((container + "/root/fifo").c_str(), 0600));
    struct Case {
        std::string path, cwd, eid;
        const char* answer;
    };
    // Leaving the environment gives 403, even for a neighbouring environment; something that
    // exists but is no regular file gives 400; a missing file or an unknown environment gives 404.
    // The path with a zero byte would name an existing file if it were cut there, so it must be
    // refused whole. The last case shows that an ordinary path still works.
    const Case cases[] = {
        {"/../../secret.txt", "", kContainer, "error 403"},
        {"../../../secret.txt", "/root", kContainer, "error 403"},
        {"secret.txt", "/../..", kContainer, "error 403"},
        {"/root/link", "", kContainer, "error 403"},
        {"/root/up/secret.txt", "", kContainer, "error 403"},
        {std::string("/root/backup.tar") + '\0' + "x", "", kContainer, "error 403"},
        {"../" + std::string(kNode) + "/node.txt", "/", kContainer, "error 403"},
        {"/root/fifo", "", kContainer, "error 400"},
        {"/root", "", kContainer, "error 400"},
        {"/", "", kContainer, "error 400"},
        {"/root/missing", "", kContainer, "error 404"},
        {"/root/backup.tar", "", "99999999-0000-0000-0000-000000000000", "error 404"},
        {"/root/backup.tar", "", "not-a-guid", "error 404"},
        {"/etc/passwd", "", kContainer, "container's own passwd"},
    };
    for (const Case& c : cases) {
        Msg reply(download(c.path, 0, 100, c.eid, c.cwd));
        EXPECT_EQ(c.answer, chunk(reply.get())) << c.path << " from " << c.cwd;
    }
}

TEST_F(FilerTest, MalformedDownloadsAreRefused) {
    // The path is valid, so the refusals in the second loop come from the offset and size alone.
    const std::string path = "<path>" + b64("/root/backup.tar") + "</path>";
    const std::string dst = std::string("<dst><host>") + kContainer + "</host></dst>";
    const char* const files[] = {
        "",
        "<file/>",
        "<file><offset>0</offset><size>1</size></file>",
    };
    for (const char* file : files) {
        Msg reply(agent.ask("<packet id='m'>" + dst + "<data><filer><download>" + file +
                            "</download></filer></data></packet>"));
        EXPECT_EQ("error 400", chunk(reply.get())) << file;
    }
    // The last size is 1024 * 1024 + 1. It is refused although the file is far shorter, so the
    // size asked for is what counts, not the bytes that would be read.
    const std::string counts[] = {"<offset>-1</offset><size>1</size>", "<offset>0</offset><size>-5</size>",
                                  "<offset>x</offset><size>1</size>", "<offset>0</offset>",
                                  "<offset>0</offset><size>1048577</size>"};
    for (const std::string& c : counts) {
        Msg reply(agent.ask("<packet id='m'>" + dst + "<data><filer><download><file>" + path + c +
                            "</file></download></filer></data></packet>"));
        EXPECT_EQ("error 400", chunk(reply.get())) << c;
    }
}

}  // namespace
