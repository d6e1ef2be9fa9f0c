#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "application.h"
#include "configuration.h"
#include "shared_cache_fixture.h"
#include "xml_documents.h"

namespace {

using qxcp_test::SharedCacheTest;

const char kNs[] = "urn:test:docs";

// What the test's extension functions reach: the container and the document
// nodes it handed out.
QXCPXMLDocumentsContainer* g_container = nullptr;
std::vector<xmlNodePtr> g_handedOut;
std::vector<int> g_results;

void call_container(xmlXPathParserContextPtr ctxt, int nargs, bool cached) {
    xmlChar* file = xmlXPathPopString(ctxt);
    xmlChar* directory = xmlXPathPopString(ctxt);
    (void)nargs;
    int rc = cached ? g_container->get_cached_document(reinterpret_cast<char*>(directory),
                                                       reinterpret_cast<char*>(file), ctxt)
                    : g_container->get_document(reinterpret_cast<char*>(directory), reinterpret_cast<char*>(file), ctxt);
    g_results.push_back(rc);
    if (rc == 0)
        g_handedOut.push_back(ctxt->value->nodesetval->nodeTab[0]);
    else
        valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
    xmlFree(file);
    xmlFree(directory);
}
extern "C" void cached_doc(xmlXPathParserContextPtr ctxt, int nargs) { call_container(ctxt, nargs, true); }
extern "C" void plain_doc(xmlXPathParserContextPtr ctxt, int nargs) { call_container(ctxt, nargs, false); }

class XmlDocumentsTest : public SharedCacheTest {
protected:
    void SetUp() override {
        SharedCacheTest::SetUp();
        etc = dir.path() + "/etc";
        data = dir.path() + "/data";
        ::mkdir(etc.c_str(), 0700);
        ::mkdir(data.c_str(), 0700);
        dir.write("etc/a.xml", "<a><item>1</item><item>2</item></a>");
        dir.write("data/b.xml", "<b><item>3</item></b>");
        std::string conf = dir.write("qxcpcon.conf", "<c><connection><local/></connection><paths><etc>" + etc +
                                                         "</etc><data>" + data + "/</data></paths></c>");
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(conf, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        g_container = &container;
        g_handedOut.clear();
        g_results.clear();
    }
    void TearDown() override {
        g_container = nullptr;
        container = QXCPXMLDocumentsContainer();
        SharedCacheTest::TearDown();
    }
    // Runs a stylesheet whose only template writes the value of `select`.
    std::string transform(const std::string& select) {
        std::string text = std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                       "xmlns:t='") +
                           kNs + "' extension-element-prefixes='t'><xsl:output method='text'/>" +
                           "<xsl:template match='/'><xsl:value-of select=\"" + select + "\"/></xsl:template>" +
                           "</xsl:stylesheet>";
        xmlDocPtr styleDoc = xmlReadMemory(text.c_str(), text.size(), "t.xsl", nullptr, XML_PARSE_NONET);
        xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
        EXPECT_NE(style, nullptr);
        if (!style) return "";
        xmlDocPtr input = xmlReadMemory("<in/>", 5, "in.xml", nullptr, 0);
        xsltTransformContextPtr ctxt = xsltNewTransformContext(style, input);
        xsltRegisterExtFunction(ctxt, BAD_CAST "doc", BAD_CAST kNs, cached_doc);
        xsltRegisterExtFunction(ctxt, BAD_CAST "plain", BAD_CAST kNs, plain_doc);
        xmlDocPtr result = xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, ctxt);
        std::string out;
        if (result) {
            xmlChar* buf = nullptr;
            int len = 0;
            xsltSaveResultToString(&buf, &len, result, style);
            if (buf) out.assign(reinterpret_cast<char*>(buf), len);
            xmlFree(buf);
            xmlFreeDoc(result);
        }
        xsltFreeTransformContext(ctxt);
        xmlFreeDoc(input);
        xsltFreeStylesheet(style);
        return out;
    }
    void use_level(int level) { QXCPApplication::instance().setCacheLevel(level); }

    std::string etc, data;
    QXCPXMLDocumentsContainer container;
};

TEST_F(XmlDocumentsTest, LevelZeroHandsEachCallItsOwnCopy) {
    use_level(0);
    EXPECT_EQ(transform("count(t:doc('', 'a.xml')//item) + count(t:doc('etc', 'a.xml')//item)"), "4");
    ASSERT_EQ(g_handedOut.size(), 2u);
    EXPECT_NE(g_handedOut[0], g_handedOut[1]);
    EXPECT_FALSE(qxcp_shm::in_heap_range(g_handedOut[0]));
    EXPECT_EQ(transform("t:doc('data', 'b.xml')/b/item"), "3");
}

TEST_F(XmlDocumentsTest, SharedLevelsHandOutOneDocumentAcrossTransformationsAndProcesses) {
    for (int level : {1, 2}) {
        container = QXCPXMLDocumentsContainer();
        use_level(level);
        g_handedOut.clear();
        EXPECT_EQ(transform("count(t:doc('', 'a.xml')//item)"), "2") << level;
        EXPECT_EQ(transform("count(t:doc('etc', 'a.xml')//item)"), "2") << level;
        ASSERT_EQ(g_handedOut.size(), 2u);
        EXPECT_EQ(g_handedOut[0], g_handedOut[1]) << level;
        EXPECT_TRUE(qxcp_shm::in_heap_range(g_handedOut[0])) << level;
        xmlNodePtr shared = g_handedOut[0];
        int rc = qxcp_test::run_in_child([&] {
            QXCPXMLDocumentsContainer own;
            g_container = &own;
            g_handedOut.clear();
            bool same = transform("count(t:doc('', 'a.xml')//item)") == "2" && g_handedOut.size() == 1 &&
                        g_handedOut[0] == shared;
            g_container = nullptr;
            return same ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << level;
    }
}

TEST_F(XmlDocumentsTest, UncachedReadsJoinThePathAsConfigured) {
    use_level(2);
    EXPECT_EQ(transform("t:plain('data', 'b.xml')/b/item"), "3");  // reads <data>/ + "/b.xml"
    EXPECT_EQ(QXCPXMLDocumentsContainer::join_path(data + "/", "b.xml"), data + "//b.xml");
    EXPECT_EQ(QXCPXMLDocumentsContainer::join_path("", "b.xml"), "b.xml");
    EXPECT_EQ(QXCPXMLDocumentsContainer::join_path("/d", ""), "/d");
    ASSERT_EQ(g_handedOut.size(), 1u);
    EXPECT_FALSE(qxcp_shm::in_heap_range(g_handedOut[0]));
}

TEST_F(XmlDocumentsTest, XIncludesAreDoneAndAFailedOneDoesNotFailTheLoad) {
    use_level(1);
    dir.write("etc/part.xml", "<item>9</item>");
    dir.write("etc/whole.xml",
              "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='part.xml'/>"
              "<xi:include href='gone.xml'/></a>");
    EXPECT_EQ(transform("t:doc('', 'whole.xml')/a/item"), "9");
}

TEST_F(XmlDocumentsTest, XIncludeNeverReachesTheNetwork) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.xml";
    dir.write("etc/net.xml", "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + url +
                                 "' parse='text'/><xi:include href='" + url + "'/><item>1</item></a>");
    use_level(0);
    EXPECT_EQ(transform("t:doc('', 'net.xml')/a/item"), "1");
    struct pollfd p = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "a connection was attempted";
    close(listener);
}

TEST_F(XmlDocumentsTest, BadInputGetsItsErrorAndLeavesNoEntry) {
    dir.write("etc/bad.xml", "<a><b></a>");
    dir.write("etc/entity.xml",
              "<!DOCTYPE a [<!ENTITY secret SYSTEM 'file:///etc/passwd'>]><a>&secret;</a>");
    dir.write("outside.xml", "<a><item>x</item></a>");
    struct Case {
        const char* name;
        const char* file;
        const char* error;
    } cases[] = {
        {"malformed", "bad.xml", "failed to load '"},
        {"missing", "missing.xml", "xml_cache_type::document error is"},
        {"leaves the directory", "../outside.xml", "leaves the directory"},
        {"external entity", "entity.xml", "external entity 'secret' refused"},
    };
    for (int level : {0, 1, 2}) {
        container = QXCPXMLDocumentsContainer();
        use_level(level);
        for (const Case& c : cases) {
            log->clear();
            g_results.clear();
            EXPECT_EQ(transform(std::string("count(t:doc('', '") + c.file + "'))"), "0") << c.name << level;
            ASSERT_EQ(g_results.size(), 1u);
            EXPECT_EQ(g_results[0], -1) << c.name << level;
            EXPECT_NE(log->text().find(c.error), std::string::npos) << c.name << level << ": " << log->text();
            EXPECT_EQ(log->text().find("root:"), std::string::npos) << "file content leaked into the log";
            EXPECT_EQ(QXCPSharedIndex::acquire(etc + "/" + c.file), nullptr) << c.name << level;
        }
        // The uncached read refuses the same.
        log->clear();
        EXPECT_EQ(transform("count(t:plain('', 'entity.xml'))"), "0");
        EXPECT_NE(log->text().find("external entity"), std::string::npos);
    }
}

TEST_F(XmlDocumentsTest, AnUnknownDirectoryNameIsAnError) {
    use_level(2);
    EXPECT_EQ(transform("count(t:doc('nowhere', 'a.xml'))"), "0");
    EXPECT_NE(log->text().find("fail to find directory nowhere"), std::string::npos) << log->text();
    std::string path;
    EXPECT_EQ(QXCPXMLDocumentsContainer::resolve_directory("", path), 0);
    EXPECT_EQ(path, etc);
}

TEST_F(XmlDocumentsTest, TheFactoryFollowsTheCacheLevel) {
    struct {
        int level;
        bool keeps;
    } cases[] = {{0, false}, {1, true}, {2, true}, {5, false}};
    for (const auto& c : cases) {
        use_level(c.level);
        QXCPXMLDocumentCacheSP cache = QXCPApplication::createXMLDocumentCache(etc);
        EXPECT_EQ(cache->keepsDocuments(), c.keeps) << c.level;
        EXPECT_TRUE(cache->exists("a.xml"));
        auto handle = cache->get("a.xml");
        ASSERT_TRUE(handle);
        EXPECT_EQ(qxcp_shm::in_heap_range(handle->get()), c.keeps) << c.level;
    }
}

}  // namespace
