// A file uploaded through a panel form (panel_fixture.h): the module stores
// it as an upload file, the page copies it into a container with
// kp:upload-file, and the agent keeps it in that container's directory,
// byte for byte; the module's upload file is gone after the request.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// The text of the page element with this id.
std::string element(const std::string& body, const std::string& id) {
    const std::string start = "<p id=\"" + id + "\">";
    std::string::size_type at = body.find(start);
    if (at == std::string::npos) return "<missing " + id + ">";
    at += start.size();
    return body.substr(at, body.find("</p>", at) - at);
}

TEST_F(Panel, AFilePostedThroughAFormLiesInTheContainersDirectory) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    const std::string ticket = agentTicket();
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    // Every byte value, over more than two chunks.
    std::string content;
    for (int i = 0; i < 40000; ++i) content += static_cast<char>((i * 131 + i / 256) % 256);
    const std::string local = root.write("report.bin", content);
    const std::string container = root.path() + "/var/lib/qxagent/env/" + kContainer;
    for (const std::string& d : {root.path() + "/var/lib/qxagent/env", container, container + "/srv"})
        ASSERT_EQ(0, mkdir(d.c_str(), 0755)) << d;

    HttpResult r = apache->curl("/cp/upload", {"-b", "qxcpSession=" + ticket, "-F", "payload=@" + local, "-F",
                                               "destination=/srv/report.bin", "-F", std::string("eid=") + kContainer});
    ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
    EXPECT_EQ("[]", element(r.body, "result")) << textOf(r) << diagnostics();
    EXPECT_EQ("report.bin", element(r.body, "remote"));
    const std::string uploadFile = element(r.body, "local");
    EXPECT_EQ(apache->uploadDir() + "/qxcp.", uploadFile.substr(0, apache->uploadDir().size() + 6)) << uploadFile;

    EXPECT_EQ(content, qxl_test::readFile(container + "/srv/report.bin"));
    // The module removes its upload file when the request's pool goes,
    // which may be just after the answer.
    EXPECT_TRUE(e2e::waitFor([&] { return !e2e::exists(uploadFile); }, 10000)) << uploadFile;
    EXPECT_TRUE(qxcp_test::directory_entries(apache->uploadDir()).empty());
}

}  // namespace
