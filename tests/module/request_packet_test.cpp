// The request packet builder: URL decoding, query and cookie parsing, NCName
// checks, the packet's skeleton and sections, the configuration section and
// the mode, and values that survive the wire whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "module/body_reader.h"
#include "module/fake_daemon.h"
#include "multipart_packet.h"
#include "qxa_connection.h"
#include "qxa_wrapper.h"
#include "protocol/binary.h"
#include "sdk/message_factory.h"
#include "support/temp_dir.h"
#include "upload_files.h"

using namespace qxcpmod;
using module_test::textOf;

namespace {

// Checks the request packet from its smallest helpers up to a packet that a daemon receives. The
// parsing tests run tables of input and expected text, with a fresh packet for each case, so items
// of one case cannot show up in the next. Sections are filled through the iterator that addSection
// returns and read back through a second iterator on the same message, flattened to one string so
// that order, duplicates and gaps all count in the comparison. Later tests send the packet through
// a binary frame, a socket and a multipart body with real files in a temporary directory.
class RequestPacketTest : public ::testing::Test {
protected:
    void SetUp() override { QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary)); }

    std::unique_ptr<RequestPacket> packet() {
        std::unique_ptr<RequestPacket> p = RequestPacket::create(log);
        EXPECT_TRUE(p);
        return p;
    }

    // "name=value;" for every item of a section.
    static std::string items(QXL::QXLMessage* m, const std::string& section) {
        std::unique_ptr<QXL::QXLMessageIterator> at(m->newIterator());
        if (at->seek("/data/webcp/http_request/" + section) != 0) return "<none>";
        std::string out;
        for (int rc = at->firstChild(E_ITEM); rc == 0; rc = at->nextSibling(E_ITEM)) {
            std::string name, value;
            at->getValue(name, E_NAME);
            at->getValue(value, E_VALUE);
            out += name + "=" + value + ";";
        }
        return out;
    }

    // The names of http_request's children, in order.
    static std::string sections(QXL::QXLMessage* m) {
        std::unique_ptr<QXL::QXLMessageIterator> at(m->newIterator());
        if (at->seek(std::string("/data/webcp/http_request")) != 0) return "<none>";
        std::string out;
        // Walks children of any name, unlike items(), which asks for one element name. Each name
        // is followed by a space, the last one too, so expected strings end in a space.
        for (int rc = at->firstChild(); rc == 0; rc = at->nextSibling()) out += at->getName() + " ";
        return out;
    }

    std::vector<std::string> logged;
    // The sink captures this, so it may be called only while the fixture lives. Tests hand it to
    // calls that want a log.
    LogSink log = [this](const std::string& text) { logged.push_back(text); };
};

TEST_F(RequestPacketTest, UrlDecoding) {
    struct Case {
        std::string in, out;
    };
    // An escape takes up to two characters after the '%', and what is no hex digit adds nothing:
    // "%4G1" gives byte 0x04, drops the G and keeps the 1. A decoded NUL or a raw '&' ends the
    // text, so "x%00y" gives "x". The expected "\x04" and "1" are joined at run time because C++
    // would read "\x041" as the single byte 0x41.
    const std::vector<Case> cases = {
        {"%41%42+z", "AB z"},  {"x%00y", "x"},          {"ab%4", std::string("ab\x04")},
        {"a&b", "a"},          {"%", ""},               {"%4G1", std::string("\x04") + "1"},
        {"%e4%C3", "\xe4\xc3"}, {"plain", "plain"},       {"100%", "100"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, httpDecode(c.in.data(), c.in.size())) << c.in;
}

// A pair ends at its '&': one without '=' is a name with an empty value,
// as browsers read it, and never takes the value of the pair after it.
TEST_F(RequestPacketTest, QueryPairsBecomeItemsUpToTheFirstBadName) {
    struct Case {
        std::string query, items;
    };
    // A newline separates pairs just as '&' does, and empty pairs are skipped. Only the first '='
    // splits, so "a=b=c" has the value "b=c". Names are checked after decoding: "a%26b" becomes
    // "a&b", which is no valid name, and parsing stops there. Items made before a bad name stay,
    // those after it are lost: "a=1&1x&b=2" leaves just "a=1;". Duplicate names stay as separate
    // items in their order.
    const std::vector<Case> cases = {
        {"a=1&b=2", "a=1;b=2;"},
        {"a=1&b&d=3", "a=1;b=;d=3;"},
        {"a&b=2", "a=;b=2;"},
        {"a&LoginTicket=t1", "a=;LoginTicket=t1;"},
        {"LoginTicket&x=t1", "LoginTicket=;x=t1;"},
        {"LoginUser=u&x&LoginPass=p", "LoginUser=u;x=;LoginPass=p;"},
        {"a=1&b", "a=1;b=;"},
        {"b", "b=;"},
        {"&a=1&&b=2&", "a=1;b=2;"},
        {"a\nb=2", "a=;b=2;"},
        {"a=b=c&d", "a=b=c;d=;"},
        {"%41&b=%42", "A=;b=B;"},
        {"1x=2&a=1", ""},
        {"a=1&1x&b=2", "a=1;"},
        {"a%26b=1&c=2", ""},
        {"=1&a=2", ""},
        {"", ""},
        {"a=%41&c=x+y&e=", "a=A;c=x y;e=;"},
        {"a=1\nb=2", "a=1;b=2;"},
        {"x:y=1&a=2", ""},
        {"LoginTicket=abc&LoginTicket=def", "LoginTicket=abc;LoginTicket=def;"},
        {"%C3%A9t%C3%A9=summer", "\xc3\xa9t\xc3\xa9=summer;"},
    };
    for (const Case& c : cases) {
        auto p = packet();
        IteratorPtr get = p->addSection("get");
        add_query_items(get.get(), c.query);
        EXPECT_EQ(c.items, items(p->message(), "get")) << c.query;
    }
}

TEST_F(RequestPacketTest, LargeUrlEncodedBodyGivesAllItsPairs) {
    std::string body, expected;
    // The length is tested before each pair is added, so the body ends a little above 20000 bytes.
    // Numbered names and values make a lost, cut or swapped pair visible: pair 7 is "field7=v%207"
    // and must come back as "field7=v 7;".
    for (int i = 0; body.size() < 20000; ++i) {
        std::string pair = "field" + std::to_string(i) + "=v%20" + std::to_string(i);
        body += (body.empty() ? "" : "&") + pair;
        expected += "field" + std::to_string(i) + "=v " + std::to_string(i) + ";";
    }
    auto p = packet();
    IteratorPtr post = p->addSection("post");
    add_query_items(post.get(), body);
    EXPECT_EQ(expected, items(p->message(), "post"));
}

TEST_F(RequestPacketTest, CookiesAsTheyStand) {
    struct Case {
        std::string header, items;
    };
    // Cookie values are not decoded or unquoted: "%41" stays "%41" and the quotes remain. A cookie
    // with an empty value is left out and reading goes on, while one without '=' ends it, so "a;
    // b=1" gives no items at all. As in a query, the first '=' splits, and "k=v=w" has the value
    // "v=w".
    const std::vector<Case> cases = {
        {"qxcpSession=abc; qxcpVEID=101", "qxcpSession=abc;qxcpVEID=101;"},
        {"x=; y=1", "y=1;"},
        {"a; b=1", ""},
        {"q=\"quoted value\";  r=%41", "q=\"quoted value\";r=%41;"},
        {"  ", ""},
        {"k=v=w", "k=v=w;"},
    };
    for (const Case& c : cases) {
        auto p = packet();
        IteratorPtr cookies = p->addSection("cookies");
        add_cookie_items(cookies.get(), c.header);
        EXPECT_EQ(c.items, items(p->message(), "cookies")) << c.header;
    }
}

TEST_F(RequestPacketTest, XmlNames) {
    struct Case {
        std::string text;
        bool name;
    };
    // The texts with a NUL are built with an explicit length, since a plain literal would end at
    // the NUL and pass as the valid name "a". A colon is refused although XML allows it in
    // qualified names, because these are NCNames. Digits, '-' and '.' may follow the first
    // character but not be it.
    const std::vector<Case> cases = {
        {"HTTP_HOST", true}, {"_x.y-z", true},        {"a1", true},   {"1a", false}, {"", false},
        {"a:b", false},      {"\xc3\xa9t\xc3\xa9", true}, {"a b", false}, {"-a", false}, {std::string("a\0b", 3), false},
        // ASCII first, then a character outside it: the whole name counts.
        {"a.\xc3\xa9", true}, {"a\xc3\xa9:b", false}, {".a", false}, {std::string("a\xc3\xa9\0", 4), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.name, is_xml_name(c.text)) << c.text;
}

TEST_F(RequestPacketTest, SkeletonSectionsAndValuesSurviveTheWire) {
    auto p = packet();
    QXL::QXLMessage* m = p->message();
    EXPECT_EQ("webcp", m->getTarget());
    IteratorPtr env = p->addSection("env");
    put_request_parameter(env.get(), "REQUEST_URI", "/cp");
    IteratorPtr post = p->addSection("post");
    // The length is passed because the value holds a NUL in the middle and a byte that is not
    // valid UTF-8. Both must arrive unchanged, which the nine-byte comparison further down checks:
    // "bin=" is four bytes, the value four and ';' one.
    put_request_parameter_ex(post.get(), "bin", "a\0b\xff", 4);
    IteratorPtr files = p->addSection("files");
    put_request_fileinfo(files.get(), "f", "x.txt", "/up/qxcp.abcdef", " text/plain");
    // Called between the files and cookies sections so that the order check shows where its two
    // sections, config and mode, land: at the point of the call, not at the end of the packet.
    add_auth_args(p.get(), "/xsl/root", {"veuser", "", "sso"}, "AuthOnly");
    IteratorPtr cookies = p->addSection("cookies");
    put_request_parameter(cookies.get(), "qxcpSession", "t");

    // Through a frame and back, as the daemon reads it.
    char* frame = nullptr;
    int length = 0;
    ASSERT_EQ(0, m->serialize(&frame, &length, nullptr, 0));
    module_test::Msg back(new QXL::QXLBinary);
    ASSERT_EQ(0, back->parse(frame, length, 0));
    // The frame is released with free() right after parsing. Everything below reads the parsed
    // message, so it must not point into the frame.
    free(frame);

    EXPECT_EQ("env post files config mode cookies ", sections(back.get()));
    EXPECT_EQ(std::string("bin=a\0b\xff;", 9), items(back.get(), "post"));
    std::unique_ptr<QXL::QXLMessageIterator> at(back->newIterator());
    ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request/files")));
    ASSERT_EQ(0, at->seek(E_FILE_RECORD));
    std::string order;
    for (int rc = at->firstChild(); rc == 0; rc = at->nextSibling()) {
        std::string v;
        at->getValue(v, std::string());
        order += at->getName() + "=" + v + ";";
    }
    // The children of a file record have a fixed order, which differs from the argument order of
    // put_request_fileinfo: the local path comes before the remote one. The leading space of the
    // content type is kept.
    EXPECT_EQ("input_name=f;local_path=/up/qxcp.abcdef;remote_path=x.txt;content_type= text/plain;", order);

    at->seekRoot();
    ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request")));
    ASSERT_EQ(0, at->seek(E_CONFIG));
    std::string xsl;
    EXPECT_EQ(0, at->seek(std::string("paths/item")));
    at->getValue(xsl, E_VALUE);
    EXPECT_EQ("/xsl/root", xsl);
    // The seek to "paths/item" went two levels down, so two steps up lead back to the config
    // element. Without them the relative seek to "access" would start from the item.
    at->seekParent();
    at->seekParent();
    ASSERT_EQ(0, at->seek(std::string("access")));
    std::string types;
    for (int rc = at->firstChild(E_AUTH); rc == 0; rc = at->nextSibling(E_AUTH)) {
        std::string t;
        at->getValue(t, E_TYPE);
        types += t + ";";
    }
    EXPECT_EQ("veuser;sso;", types);
    std::string mode;
    at->seekRoot();
    at->getValue(mode, std::string("/data/webcp/http_request/mode"));
    // The action was given as "AuthOnly" but the packet carries it in lower case.
    EXPECT_EQ("authonly", mode);
}

TEST_F(RequestPacketTest, PacketStaysWholeForAResendAfterThePipeTookItsMessage) {
    qxcp_test::TempDir dir;
    module_test::FakeDaemon daemon(dir.file("daemon.sock"));
    std::mutex mutex;
    std::vector<std::string> seen;  // "id env-items" of each request
    // The handler does not run in step with the test body, so the mutex guards the list on both
    // sides. It answers with no messages, since only what arrives matters here. The cast is needed
    // because items() takes a pointer to a non-const message.
    daemon.setHandler([&](const QXL::QXLMessage& request, int) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(module_test::idOf(request) + " " +
                       items(const_cast<QXL::QXLMessage*>(&request), "env"));
        return std::vector<module_test::Msg>();
    });
    auto p = packet();
    IteratorPtr env = p->addSection("env");
    put_request_parameter(env.get(), "REQUEST_URI", "/cp/containers");
    const std::string before = items(p->message(), "env");

    // Sent, then sent again on a new connection as after a failed write:
    // both carry the whole packet under their own ids, and the packet keeps
    // every item once the pipe has freed what it wrote.
    DaemonConnection connection(dir.file("daemon.sock"));
    std::string first, second;
    ASSERT_EQ(0, connection.connect(5000, log));
    ASSERT_EQ(0, connection.send(p->sharedMessage(), first, std::string(), 5000, log));
    // Checked after each send, because writing must not use up the packet's own items. If it did,
    // the second send would carry an empty env section.
    EXPECT_EQ(before, items(p->message(), "env"));
    connection.close();
    ASSERT_EQ(0, connection.connect(5000, log));
    ASSERT_EQ(0, connection.send(p->sharedMessage(), second, std::string(), 5000, log));
    EXPECT_NE(first, second);
    EXPECT_EQ(before, items(p->message(), "env"));
    // send() can return before the daemon has handled the request, so the test polls, for about 5
    // seconds at most (500 times 10 ms). The lock is dropped before each sleep, otherwise the
    // handler could not add its entry.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (seen.size() == 2) break;
        }
        usleep(10000);
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> sent = {first + " " + before, second + " " + before};
    // The requests came over two connections, and their order of arrival is not part of what is
    // tested, so both lists are sorted first.
    std::sort(sent.begin(), sent.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(sent, seen);
    EXPECT_EQ("REQUEST_URI=/cp/containers;", before);
}

TEST_F(RequestPacketTest, ConfigurationSectionAndModeByDirective) {
    struct Case {
        const char* xslRoot;
        std::vector<std::string> types;
        const char* action;
        std::string sections;
    };
    // With nothing set, the call succeeds and adds no section. An XSL root or a single type is
    // enough for "config", and the two do not need each other. The action "XSL" adds no mode.
    const std::vector<Case> cases = {
        {nullptr, {}, nullptr, ""},
        {nullptr, {}, "AuthOnly", "mode "},  // no "config": the daemon refuses such a packet
        {"/x", {}, "authonly", "config "},   // the mode is case-sensitive
        {nullptr, {"none"}, "XSL", "config "},
    };
    for (const Case& c : cases) {
        auto p = packet();
        EXPECT_EQ(0, add_auth_args(p.get(), c.xslRoot, c.types, c.action));
        EXPECT_EQ(c.sections, sections(p->message()));
    }
    EXPECT_EQ(-1, add_auth_args(nullptr, "/x", {}, nullptr));
}

TEST_F(RequestPacketTest, MultipartBodyFillsPostAndFilesWithUploadsInTheDirectory) {
    qxcp_test::TempDir dir;
    const std::string up = dir.file("upload");
    ASSERT_EQ(0, mkdir(up.c_str(), 0700));
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\docs\\report.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n%PDF\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nhello\r\n--B--\r\n";
    BodyReader read = qxcp_test::body_reader(body);
    std::vector<std::string> uploads;
    auto p = packet();
    EXPECT_EQ(0, cpmsg_mfd_post_args(*p, "multipart/form-data; boundary=B", read, up,
                                     [&](const std::string& path) { uploads.push_back(path); }, log));
    // Sections appear in the order in which the body first needs them. The file part comes before
    // the comment field here, so "files" precedes "post".
    EXPECT_EQ("files post ", sections(p->message()));
    EXPECT_EQ("comment=hello;", items(p->message(), "post"));
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ(0u, uploads[0].find(up + "/qxcp."));
    // The extra 1 skips the slash after the directory, leaving the bare file name. It must match
    // the pattern that the start-up clean-up uses, or a leftover upload would never be removed.
    EXPECT_TRUE(is_upload_file_name(uploads[0].substr(up.size() + 1).c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(uploads[0].c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string text = textOf(*p->message());
    // The browser's path is cut at its last backslash, so only "report.pdf" of
    // "C:\docs\report.pdf" reaches the packet.
    EXPECT_NE(std::string::npos, text.find("<remote_path>report.pdf</remote_path>")) << text;
    EXPECT_NE(std::string::npos, text.find("<content_type> application/pdf</content_type>")) << text;
}

TEST_F(RequestPacketTest, RefusedFileNamesAndUploadDirectories) {
    qxcp_test::TempDir dir;
    const std::string up = dir.file("upload");
    ASSERT_EQ(0, mkdir(up.c_str(), 0700));
    dir.write("plain", "x");
    struct Case {
        std::string filename, uploadDir;
        int rc;
    };
    // The name is judged after its path is cut off, with '/' and '\' both as separators: "a/.." is
    // left with ".." and is refused as a bad request. The directory must be absolute, exist and be
    // a directory. The last case shows that the same body passes when both are right.
    const std::vector<Case> cases = {
        {"..", up, MFD_BAD_REQUEST},
        {"a/..", up, MFD_BAD_REQUEST},
        {"c:\\x\\.", up, MFD_BAD_REQUEST},
        {"dir/", up, MFD_EINVAL},  // nothing left after the path
        {"ok.txt", "relative/upload", MFD_EINVAL},
        {"ok.txt", dir.file("missing"), MFD_EINVAL},
        {"ok.txt", dir.file("plain"), MFD_EINVAL},
        {"ok.txt", up, 0},
    };
    for (const Case& c : cases) {
        std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + c.filename +
                           "\"\r\n\r\ncontent\r\n--B--\r\n";
        BodyReader read = qxcp_test::body_reader(body);
        std::vector<std::string> uploads;
        auto p = packet();
        int rc = cpmsg_mfd_post_args(*p, "multipart/form-data; boundary=B", read, c.uploadDir,
                                     [&](const std::string& path) { uploads.push_back(path); }, log);
        EXPECT_EQ(c.rc, rc) << c.filename << " in " << c.uploadDir;
        // Even a refused body may have reported a file before it failed, so the loop does not
        // expect an empty list. It checks that whatever was created lies in the upload directory,
        // then deletes it.
        for (const std::string& u : uploads) {
            EXPECT_EQ(0u, u.find(up + "/qxcp.")) << u;
            unlink(u.c_str());
        }
    }
}

TEST_F(RequestPacketTest, StartUpCleanUpRemovesOnlyUploadFiles) {
    qxcp_test::TempDir dir;
    dir.write("qxcp.a1B2c3", "old upload");
    dir.write("qxcp.toolong1", "kept");
    dir.write("other", "kept");
    ASSERT_EQ(0, mkdir(dir.file("qxcp.d1r2d3").c_str(), 0700));
    // The directory and the link both have names of the right form, "qxcp." and six characters, so
    // only their file type can spare them. "qxcp.toolong1" has eight characters and is spared by
    // its name.
    ASSERT_EQ(0, symlink(dir.file("other").c_str(), dir.file("qxcp.l1n2k3").c_str()));
    remove_upload_files(dir.path());
    struct stat st;
    // lstat looks at the entry itself. With stat, the check on the link would follow it and report
    // on "other" instead.
    EXPECT_NE(0, lstat(dir.file("qxcp.a1B2c3").c_str(), &st));
    EXPECT_EQ(0, lstat(dir.file("qxcp.toolong1").c_str(), &st));
    EXPECT_EQ(0, lstat(dir.file("other").c_str(), &st));
    EXPECT_EQ(0, lstat(dir.file("qxcp.d1r2d3").c_str(), &st));
    EXPECT_EQ(0, lstat(dir.file("qxcp.l1n2k3").c_str(), &st));
}

}  // namespace
