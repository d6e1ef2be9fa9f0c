// Response packets from page results: the "/xsl/cp/http" elements (status,
// headers, downloads, images) and the serialised page, through the single
// stylesheet path that the command-line connector uses.
#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

// Stands in for the SVG renderer: the "PNG" names its size and the SVG.
int fake_renderer(const std::string& svg, int width, int height, std::string& png) {
    // The text has to begin with "<svg" at its very first byte. Even one leading space gives -1,
    // which the edge case with whitespace before the SVG uses to provoke a rendering failure.
    if (svg.find("<svg") != 0) return -1;
    // The explicit length 4 keeps the zero byte in the string. It puts a NUL near the start of
    // each image, so a body cut off at the first zero byte would not compare equal.
    png = std::string("PNG\0", 4) + std::to_string(width) + "x" + std::to_string(height) + ":" + svg;
    return 0;
}

// Runs one stylesheet per call through the operator and reads the answer back from the reply
// packet. The renderer is swapped for the fake around each test.
class ResponsePacketTest : public WebCPTest {
protected:
    void SetUp() override {
        configure();
        // setSvgRenderer returns the renderer that was in place, which TearDown needs to put it
        // back.
        m_renderer = setSvgRenderer(fake_renderer);
    }
    // The program's own renderer serves the other tests.
    void TearDown() override { setSvgRenderer(m_renderer); }
    QXCPSvgRenderer m_renderer = nullptr;

    struct Outcome {
        int rc = 0;
        std::vector<Response> responses;
    };

    // The stylesheet (relative to the fixtures, or a path of its own) over
    // an empty document, written into a new reply.
    Outcome apply(const std::string& stylesheet) {
        // A leading slash marks a file that a test wrote into its temporary directory; other names
        // are looked up among the fixtures.
        const std::string path = stylesheet[0] == '/' ? stylesheet : std::string(kFixtureDir) + "/" + stylesheet;
        Msg input(new QXAXML());
        input->create("empty");
        Msg reply(QXL::QXLMsgFactory::createNew());
        reply->create("packet");
        std::unique_ptr<QXL::QXLMessageIterator> at(reply->newIterator());
        // The iterator stands on the new "webcp" element afterwards, and applyXSL writes the
        // response below it.
        at->newChild(std::string("data/webcp"));
        Outcome o;
        o.rc = op->applyXSL(path, input.get(), at.get());
        // Collected whatever the result was, so that a test can also see what had been written
        // before a failure.
        o.responses = responsesOf(reply.get());
        return o;
    }
};

TEST_F(ResponsePacketTest, HeadersStatusAndTheSerialisedPage) {
    Outcome o = apply("screens/twostatus.xsl");
    ASSERT_EQ(0, o.rc) << log.text();
    ASSERT_EQ(1u, o.responses.size());
    const Response& r = o.responses[0];
    EXPECT_EQ(200, r.code);
    EXPECT_EQ("200 OK", r.message);
    // The first status has gone into code and message and does not appear among the headers.
    EXPECT_EQ((Items{{"Content-Type", "text/html"}, {"Status", "201 Created"}}), r.headers)
        << "a second status is an ordinary header";
    EXPECT_EQ("<html><body><p>two</p></body></html>\n", r.body) << "the http: elements are not in the page";
}

TEST_F(ResponsePacketTest, DownloadAndImageExcludeEachOther) {
    Outcome download = apply("screens/download.xsl");
    ASSERT_EQ(0, download.rc) << log.text();
    ASSERT_EQ(1u, download.responses.size());
    const Response& d = download.responses[0];
    EXPECT_TRUE(d.hasDownload);
    // The download describes a file by path, size and environment in place of a body; the image
    // below is the reverse, a body and no download.
    EXPECT_FALSE(d.hasBody);
    EXPECT_EQ("/srv/file.bin", d.path);
    EXPECT_EQ("12345", d.size);
    EXPECT_EQ("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01", d.eid);
    EXPECT_EQ("/srv", d.cwd) << "cwd is given Base64-encoded";
    ASSERT_EQ(1u, d.dsts.size());
    EXPECT_EQ((Items{{"host", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01"}, {"port", "7"}}), d.dsts[0]);
    EXPECT_EQ((Items{{"Content-Type", "application/octet-stream"}}), d.headers);

    Outcome image = apply("screens/image.xsl");
    ASSERT_EQ(0, image.rc) << log.text();
    ASSERT_EQ(1u, image.responses.size());
    const Response& i = image.responses[0];
    EXPECT_FALSE(i.hasDownload);
    ASSERT_TRUE(i.hasBody);
    // The four bytes of the marker include its NUL, and 10 and 20 are the width and height the
    // renderer was called with.
    EXPECT_EQ(std::string("PNG\0", 4) + "10x20:<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"5\" height=\"5\"/></svg>",
              i.body);
}

// A bad element fails with -1 but does not take back what is already in the reply: one response
// remains, without headers or body. It has a status unless the status itself was the bad element.
TEST_F(ResponsePacketTest, BadElementsEndTheAnswer) {
    const struct {
        const char* stylesheet;
        const char* logged;
        bool status;  // written before the failure
    } cases[] = {
        {"screens/badstatus.xsl", "invalid HTTP response status in XSLT transformation result", false},
        {"screens/unknown.xsl", "unsupported http:cookie tag", true},
        {"screens/linebreak.xsl", "invalid http:header node", true},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a message logged by an earlier stylesheet cannot satisfy the
        // search below.
        log.clear();
        Outcome o = apply(c.stylesheet);
        EXPECT_EQ(-1, o.rc) << c.stylesheet;
        ASSERT_EQ(1u, o.responses.size()) << c.stylesheet;
        EXPECT_EQ(c.status, o.responses[0].hasStatus) << c.stylesheet;
        EXPECT_TRUE(o.responses[0].headers.empty()) << c.stylesheet;
        EXPECT_FALSE(o.responses[0].hasBody) << c.stylesheet;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.stylesheet << ": " << log.text();
    }
}

TEST_F(ResponsePacketTest, APageOfHttpElementsOnlyHasABodyOfOneZeroByte) {
    Outcome o = apply("screens/headeronly.xsl");
    ASSERT_EQ(0, o.rc);
    ASSERT_EQ(1u, o.responses.size());
    EXPECT_EQ(204, o.responses[0].code);
    // The strings are compared with their lengths, so an empty body would not pass for this single
    // NUL.
    EXPECT_EQ(std::string(1, '\0'), o.responses[0].body);
}

TEST_F(ResponsePacketTest, HeaderAndImageEdgeCases) {
    // Stylesheets load from below the configured directory.
    configure(kXslSection, dir.path());
    const struct {
        const char* what;
        const char* top;  // top-level result nodes
        const char* logged;
    } cases[] = {
        {"empty header value", "<http:header><name>X</name><value></value></http:header>", "invalid http:header node"},
        {"whitespace before the SVG", "<http:image width='1' height='1'><xsl:text> </xsl:text><svg/></http:image>", "failed to render SVG image"},
        {"empty image", "<http:image/>", "cannot dump SVG image into in-memory buffer"},
        {"download without size", "<http:download><path>/a</path></http:download>", "invalid http:download node"},
    };
    for (const auto& c : cases) {
        log.clear();
        // Each case replaces page.xsl. A valid status comes first and an ordinary page last, which
        // leaves the element between them as the one cause of the failure.
        const std::string file = dir.write(
            "page.xsl", std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                    "xmlns:http='" QXCP_XSL_NAMESPACE_HTTP "'><xsl:output method='html'/>"
                                    "<xsl:template match='/'><http:header><name>status</name><value>200 OK</value>"
                                    "</http:header>") +
                            c.top + "<html/></xsl:template></xsl:stylesheet>");
        Outcome o = apply(file);
        EXPECT_EQ(-1, o.rc) << c.what;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << ": " << log.text();
    }
}

TEST_F(ResponsePacketTest, SingleStylesheetFailures) {
    // A stylesheet that does not exist gives 404; one that fails while running, or that is not
    // well-formed XML, gives 500. Unlike the -1 of a bad element, the failing transformation
    // leaves no response at all.
    EXPECT_EQ(404, apply("screens/none.xsl").rc);
    Outcome failing = apply("req/fail.xsl");
    EXPECT_EQ(500, failing.rc);
    EXPECT_TRUE(failing.responses.empty());
    // From here on stylesheets load from the temporary directory, so the two fixture cases have to
    // come before this.
    configure(kXslSection, dir.path());
    EXPECT_EQ(500, apply(dir.write("broken.xsl", "<xsl:stylesheet")).rc);
}

TEST_F(ResponsePacketTest, TheAuthenticationOnlyAnswer) {
    Msg reply(QXL::QXLMsgFactory::createNew());
    reply->create("packet");
    std::unique_ptr<QXL::QXLMessageIterator> at(reply->newIterator());
    at->newChild(std::string("data/webcp"));
    // Writes the status and no body; without an iterator to write to, it returns -1.
    ASSERT_EQ(0, save_299_auth_status(at.get()));
    std::vector<Response> rs = responsesOf(reply.get());
    ASSERT_EQ(1u, rs.size());
    EXPECT_EQ(299, rs[0].code);
    EXPECT_EQ("299 TicketAuthOK", rs[0].message);
    EXPECT_FALSE(rs[0].hasBody);
    EXPECT_EQ(-1, save_299_auth_status(nullptr));
}

}  // namespace
