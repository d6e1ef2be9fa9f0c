// Reading the daemon's answer (status, headers, body or download) and the
// filer requests of a download, as the response writer uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/fake_daemon.h"
#include "protocol/base64.h"
#include "response_packet.h"
#include "sdk/message_factory.h"

using namespace qxcpmod;
using module_test::fromXml;
using module_test::Msg;

namespace {

// Reads daemon answers, written as XML in each test, in the order a response writer would: find
// the http_response element, then read the head and the content from that position. The readers
// share one iterator, so each has to start with it standing on http_response. Failures come back
// as a null iterator, 500 or -1, and the tests compare the log text where it matters. The last
// test turns a parsed download into a filer request and reads the filer's reply.
class ResponsePacketTest : public ::testing::Test {
protected:
    void SetUp() override { QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary)); }

    // Wraps a fragment in the elements that find_http_response walks through, so the tables need
    // to hold only what differs between cases.
    Msg answer(const std::string& response) {
        Msg m = fromXml("<packet><data><webcp><http_response>" + response + "</http_response></webcp></data></packet>");
        EXPECT_TRUE(m) << response;
        return m;
    }

    std::vector<std::string> logged;
    LogSink log = [this](const std::string& text) { logged.push_back(text); };
};

TEST_F(ResponsePacketTest, TheHttpResponseElementIsFoundOrTheAnswerRefused) {
    struct Case {
        std::string xml;
        bool found;
        std::string logged;
    };
    // The path is followed one level at a time and the log names the first level that is missing.
    // An error element under data wins over a page: the third answer has an http_response and is
    // still refused.
    const std::vector<Case> cases = {
        {"<packet><data><webcp><http_response/></webcp></data></packet>", true, ""},
        {"<packet><other/></packet>", false, "invalid response packet: cannot seek \"/data\""},
        {"<packet><data><error><code>307</code></error><webcp><http_response/></webcp></data></packet>", false,
         "an error occured during the processing of the request. see qxcpcon.log for details"},
        {"<packet><data><xslt/></data></packet>", false, "invalid response packet: cannot seek \"/data/webcp\""},
        // No page at all: the daemon's page and its error page both failed.
        {"<packet><data><webcp/></data></packet>", false,
         "invalid response packet: cannot seek \"/data/webcp/http_response\": the daemon made no page for the "
         "request, not even an error page (see the daemon's log)"},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so without this the first entry would still be the one of
        // an earlier case.
        logged.clear();
        Msg m = fromXml(c.xml);
        ASSERT_TRUE(m);
        EXPECT_EQ(c.found, find_http_response(*m, log) != nullptr) << c.xml;
        EXPECT_EQ(c.logged, logged.empty() ? "" : logged[0]) << c.xml;
    }
}

TEST_F(ResponsePacketTest, StatusAndHeaders) {
    struct Case {
        std::string response;
        int rc;
        std::string head;  // status, line, then "name=value;" per header
    };
    const std::string ok = "<status><code>200</code><message>200 OK</message></status>";
    // Codes from 100 to 599 pass; 99 and 600 are refused, as is text that is no number. The
    // message may be missing, which leaves the status line empty. Leading spaces of a header value
    // are dropped, so a value of only spaces becomes an empty one and passes, while an element
    // with no text at all is refused. A line feed in a value is refused because it would start a
    // second header line. With code 299 the headers are not read, so the bad name there does no
    // harm.
    const std::vector<Case> cases = {
        {ok, 0, "200|200 OK|"},
        {ok + "<headers><item><name>X-A</name><value>  v</value></item><item><name>Set-Cookie</name><value>c=1</value>"
              "</item></headers>",
         0, "200|200 OK|X-A=v;Set-Cookie=c=1;"},
        {ok + "<headers><item><name>X-Spaces</name><value>   </value></item></headers>", 0, "200|200 OK|X-Spaces=;"},
        {"<status><code>404</code></status>", 0, "404||"},
        {"<status><code>299</code><message>299 TicketAuthOK</message></status><headers><item><name>bad name</name>"
         "<value>x</value></item></headers>",
         0, "299|299 TicketAuthOK|"},
        {"", 500, ""},
        {"<status><message>200 OK</message></status>", 500, ""},
        {"<status><code>0</code></status>", 500, ""},
        {"<status><code>-3</code></status>", 500, ""},
        {"<status><code>99</code></status>", 500, ""},
        {"<status><code>600</code></status>", 500, ""},
        {"<status><code>abc</code></status>", 500, ""},
        {ok + "<headers><item><value>v</value></item></headers>", 500, ""},
        {ok + "<headers><item><name>X</name></item></headers>", 500, ""},
        {ok + "<headers><item><name>X</name><value></value></item></headers>", 500, ""},
        {ok + "<headers><item><name>Bad Name</name><value>v</value></item></headers>", 500, ""},
        {ok + "<headers><item><name>X</name><value>a&#10;Injected: 1</value></item></headers>", 500, ""},
    };
    for (const Case& c : cases) {
        Msg m = answer(c.response);
        IteratorPtr at = find_http_response(*m, log);
        ASSERT_TRUE(at);
        ResponseHead head;
        int rc = read_response_head(*at, &head, log);
        EXPECT_EQ(c.rc, rc) << c.response;
        // After a failure the head's fields are not compared; the return code is all a caller may
        // rely on.
        if (rc != 0) continue;
        std::string got = std::to_string(head.status) + "|" + head.statusLine + "|";
        for (const ResponseHeader& h : head.headers) got += h.name + "=" + h.value + ";";
        EXPECT_EQ(c.head, got) << c.response;
    }

    // A status line with a control character (XML text cannot carry one).
    Msg m = answer("<status><code>200</code></status>");
    IteratorPtr at = find_http_response(*m, log);
    // The message is put in through the iterator, which has to step into status first. The step
    // back up matters as much: read_response_head looks for status below the current element. A
    // missing message would be accepted, so the 500 comes from the control character alone.
    ASSERT_EQ(0, at->seek(std::string("status")));
    at->putValue(std::string("200 O\x1bK"), std::string("message"));
    at->seekParent();
    ResponseHead head;
    EXPECT_EQ(500, read_response_head(*at, &head, log));
}

TEST_F(ResponsePacketTest, BodyOrDownload) {
    struct Case {
        std::string response;
        int rc;
        std::string content;
    };
    // A body wins when a download is there too. For a download, the path must have text, the size
    // must be present and not negative, and the eid element must exist but may be empty. The cwd
    // is optional, and the order of the elements does not matter. A size of 0 is a valid empty
    // file.
    const std::vector<Case> cases = {
        {"<body>page</body>", 0, "body:page"},
        {"<body>page</body><download><path>p</path><eid>e</eid><size>1</size></download>", 0, "body:page"},
        {"<download><eid>E1</eid><path>/a b</path><size>16385</size><cwd>/root</cwd></download>", 0,
         "download:/a b@E1 in /root, 16385"},
        {"<download><eid></eid><path>f</path><size>0</size></download>", 0, "download:f@ in , 0"},
        {"", 500, ""},
        {"<download><eid>E</eid><path>f</path></download>", 500, ""},
        {"<download><eid>E</eid><path>f</path><size>-1</size></download>", 500, ""},
        {"<download><eid>E</eid><size>5</size></download>", 500, ""},
        {"<download><eid>E</eid><path></path><size>5</size></download>", 500, ""},
        {"<download><path>f</path><size>5</size></download>", 500, ""},
    };
    for (const Case& c : cases) {
        // The status only gives the answer its usual shape. The content is read without reading
        // the head first, so neither call depends on the other.
        Msg m = answer("<status><code>200</code></status>" + c.response);
        IteratorPtr at = find_http_response(*m, log);
        ResponseContent content;
        int rc = read_response_content(*at, &content, log);
        EXPECT_EQ(c.rc, rc) << c.response;
        if (rc != 0) continue;
        // hasBody decides which fields count. The download's fields are joined with separators so
        // that a swapped path and eid would show.
        std::string got = content.hasBody ? "body:" + content.body
                                          : "download:" + content.path + "@" + content.eid + " in " + content.cwd +
                                                ", " + std::to_string(content.size);
        EXPECT_EQ(c.content, got) << c.response;
    }
}

TEST_F(ResponsePacketTest, FilerRequestsAndChunks) {
    Msg m = answer(
        "<status><code>200</code></status><download><eid>E1</eid><path>/root/f</path><size>5</size><cwd>/w</cwd>"
        "<dst><host>H1</host><extra>x</extra></dst><dst><host>H2</host></dst></download>");
    IteratorPtr at = find_http_response(*m, log);
    ResponseContent content;
    ASSERT_EQ(0, read_response_content(*at, &content, log));
    // Takes both the iterator and the parsed content: the dst element is copied from the answer
    // with its children, unknown ones such as extra included. The iterator must therefore still
    // stand on http_response after read_response_content.
    MessagePtr request = build_filer_request(*at, content, log);
    ASSERT_TRUE(request);
    // Offset and size are set apart from building the request, so the same request can be set to
    // one chunk after another. The values are taken as given: 16384 lies well beyond the announced
    // file size of 5.
    ASSERT_EQ(0, set_filer_chunk(*request, 16384, 1));
    EXPECT_EQ("filer", request->getTarget());
    std::string text = module_test::textOf(*request);
    // Only the first dst is copied; path and cwd travel as Base64.
    EXPECT_NE(std::string::npos, text.find("<dst><host>H1</host><extra>x</extra></dst>")) << text;
    // The answer names two destinations. Searching for H2 alone catches a copy of the second one
    // anywhere in the request.
    EXPECT_EQ(std::string::npos, text.find("H2")) << text;
    EXPECT_NE(std::string::npos,
              text.find("<download><packet_mode/><cwd>" + QXL::Base64::encode(std::string("/w")) +
                        "</cwd><file><path>" + QXL::Base64::encode(std::string("/root/f")) +
                        "</path><offset>16384</offset><size>1</size></file></download>"))
        << text;

    std::string bytes;
    // File bytes travel as Base64, because XML text cannot hold the NUL in this chunk. The
    // explicit length of 4 keeps the NUL and the "c" after it, both in the input and in the
    // expected bytes.
    Msg chunk = fromXml("<packet><data><filer><file><body>" + QXL::Base64::encode(std::string("ab\0c", 4)) +
                        "</body></file></filer></data></packet>");
    EXPECT_EQ(0, read_filer_chunk(*chunk, &bytes, log));
    EXPECT_EQ(std::string("ab\0c", 4), bytes);
    Msg error = fromXml("<packet><data><error><code>404</code></error></data></packet>");
    // An error element in place of the filer's answer makes the chunk fail. The check reads the
    // newest log entry, as the sink has also been passed to the calls before this one.
    EXPECT_EQ(-1, read_filer_chunk(*error, &bytes, log));
    EXPECT_EQ("file download failed", logged.back());
}

}  // namespace
