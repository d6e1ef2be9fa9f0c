// Requests that name a stylesheet root of their own (the web server's
// QXCPConXSLPath) beside the configuration's: their pages, log-on page,
// layouter and error pages, with what these import and include, come from
// that root at every cache level, even where both roots hold a file of the
// same name; and no file of the other root is in reach.
#include "shared_heap_allocator.h"
#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

const std::string kRoots = QXCP_SOURCE_DIR "/tests/fixtures/xsl_roots";

class StylesheetRootsTest : public WebCPTest {
protected:
    void SetUp() override { ASSERT_EQ(InitializeXDocCache(), 1) << log.text(); }
    void TearDown() override {
        op.reset();
        QXCPApplication::instance().setCacheLevel(0);
        UnInitializeXDocCache();
    }

    // The first answer to a request of `uri` naming the root `root`;
    // logged on unless `anonymous`.
    Response ask(const std::string& root, const std::string& uri, bool anonymous = false) {
        Packet p;
        p.xslRoot = kRoots + "/" + root;
        p.uri(uri);
        if (anonymous)
            p.access.clear();
        else
            p.cookies = {{"qxcpSession", session}};
        std::vector<Response> rs = answer(p);
        return rs.empty() ? Response() : rs[0];
    }

    std::string session;
};

TEST_F(StylesheetRootsTest, EachRequestGetsThePagesAndImportsOfItsOwnRoot) {
    const struct {
        const char* uri;
        bool anonymous;
        int code;
        const char* body;  // with X for the root's name, x for its file prefix
    } pages[] = {
        // xsl:import, xsl:include and kp:include of the page; the input
        // stylesheet's import.
        {"/cp/", false, 200, "<p id=\"page\">index Xx-notex-mark from X</p>"},
        // Relative imports from a subdirectory, and the layouter's own.
        {"/cp/sub/deep", false, 200, "<p id=\"layouter\">X</p>"},
        {"/cp/sub/deep", false, 200, "<doc>deep Xx-mark</doc>"},
        {"/cp/", true, 200, "<p id=\"page\">login X</p>"},
        {"/cp/nosuchpage", false, 404, "<p id=\"error\">404 X</p>"},
    };
    for (int level : {0, 1, 2}) {
        QXCPApplication::instance().setCacheLevel(level);
        // The configuration names root "one"; requests name either.
        ASSERT_NO_FATAL_FAILURE(configure(kXslSection, kRoots + "/one"));
        session = ticket();
        // Both roots in turn, twice: the second round is served from the
        // caches the first one filled.
        for (int round = 0; round < 2; ++round) {
            for (const char* root : {"two", "one"}) {
                const std::string name = root == std::string("one") ? "ONE" : "TWO";
                for (const auto& page : pages) {
                    std::string body = page.body;
                    for (size_t at; (at = body.find('X')) != std::string::npos;) body.replace(at, 1, name);
                    for (size_t at; (at = body.find("x-")) != std::string::npos;) body.replace(at, 1, root);
                    Response r = ask(root, page.uri, page.anonymous);
                    const std::string what = std::string("level ") + std::to_string(level) + ", root " + root +
                                             ", " + page.uri + (page.anonymous ? " (anonymous)" : "");
                    EXPECT_EQ(page.code, r.code) << what << "\n" << r.body << log.text();
                    EXPECT_TRUE(r.bodyHas(body)) << what << ": " << r.body;
                }
            }
        }
    }
}

// A page may not reach into the other root, which lies beside its own:
// neither by xsl:import nor by kp:include, whichever root the configuration
// names. The page fails to compile and the root's own error page answers.
TEST_F(StylesheetRootsTest, NoImportLeavesTheRequestsRoot) {
    for (int level : {0, 2}) {
        QXCPApplication::instance().setCacheLevel(level);
        ASSERT_NO_FATAL_FAILURE(configure(kXslSection, kRoots + "/one"));
        session = ticket();
        for (const char* root : {"two", "one"}) {
            const std::string own = root == std::string("one") ? "ONE" : "TWO";
            const std::string other = root == std::string("one") ? "TWO" : "ONE";
            for (const char* uri : {"/cp/escape", "/cp/escapeinclude"}) {
                Response r = ask(root, uri);
                const std::string what = "level " + std::to_string(level) + ", root " + root + ", " + uri;
                EXPECT_NE(200, r.code) << what << ": " << r.body;
                EXPECT_TRUE(r.bodyHas("<p id=\"error\">")) << what << ": " << r.body;
                EXPECT_TRUE(r.bodyHas(own)) << what << ": " << r.body;
                EXPECT_FALSE(r.bodyHas(other)) << what << ": " << r.body;
                EXPECT_FALSE(r.bodyHas("escape")) << what << ": " << r.body;
            }
        }
    }
}

}  // namespace
