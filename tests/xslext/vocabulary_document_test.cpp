// kp:get-voc's answers from the operator's vocabulary memo, kept for the
// process, in real transformations against the stand-in agent: a second
// page asking the same gets the same document without it being made again,
// another query or node its own, a memo that loaded its vocabularies anew a
// new one; a document dropped from the cache while a page still reads it
// lives until libxslt has freed all of that page; pages read a kept document as they read
// one of their own, and nothing they do writes into it.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "agent_exchange/vocabulary_document_cache.h"
#include "agent_family_fixture.h"
#include "file_paths.h"

namespace {

const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kStates[] = "<category>states</category>";
const char kItems[] = "/*/data/system/vocabulary/item";

class VocabularyDocumentTest : public qxcp_test::VocabularyFamilyTest {
protected:

    static VocabularyDocumentCache& cache() { return VocabularyDocumentCache::instance(); }

    // The ids of the items the query (its nodes as markup) gets, each
    // followed by a comma; `node` adds the EID argument.
    Result ids(const std::string& query, const std::string& node = std::string()) {
        const std::string call = node.empty() ? "kp:get-voc($q)" : "kp:get-voc($q, '" + node + "')";
        return run("<xsl:variable name='q'>" + query + "</xsl:variable><xsl:for-each select=\"" + call + kItems +
                   "\"><xsl:value-of select='id'/>,</xsl:for-each>");
    }
    // The name of state 6 as the vocabulary gives it.
    Result running() {
        return run(std::string("<xsl:variable name='q'>") + kStates +
                   "</xsl:variable><xsl:value-of select=\"kp:get-voc($q)" + kItems + "[id = 6]/name\"/>");
    }
};

TEST_F(VocabularyDocumentTest, ALaterCallWithTheSameQueryGetsTheKeptDocument) {
    // The memo answers a node it has just loaded with the objects of that
    // load, and from then on with those it remembers, the first it loaded
    // under each name; both nodes share their vocabulary's name. Loaded
    // before, they are answered the same each time.
    request->getVocabulary(QXL::QXLEID());
    QXL::QXLEID node;
    ASSERT_EQ(0, node.fromString(kNode));
    request->getVocabulary(node);

    const struct {
        const char* query;
        const char* node;
        const char* expected;
    } cases[] = {
        {kStates, "", "vocversion,1,2,3,4,5,6,7,8,"},
        {"<id>r1</id>", "", "vocversion,r1,"},
        {"<category>states</category><id>6</id>", "", "vocversion,6,"},
        {"<any/>", "", "vocversion,tolvaradmin,r1,r2,r3,1,2,3,4,5,6,7,8,"},
        // The same query about the node by its EID is another question.
        {"<id>r1</id>", kNode, "vocversion,r1,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.node);
        const unsigned long before = cache().kept();
        Result first = ids(c.query, c.node);
        ASSERT_TRUE(first.ok) << first.errors;
        EXPECT_EQ(c.expected, first.text);
        EXPECT_EQ(before + 1, cache().kept());
        const VocabularyDocumentCache::Document made = cache().documents().front();

        // The first page has ended: the next one reads the same document.
        Result again = ids(c.query, c.node);
        EXPECT_TRUE(again.ok) << again.errors;
        EXPECT_EQ(c.expected, again.text);
        EXPECT_EQ(before + 1, cache().kept());
        EXPECT_EQ(made, cache().documents().front());
    }
    // Within one page too, both calls answer the one document.
    Result twice = run(std::string("<xsl:variable name='q'>") + kStates +
                       "</xsl:variable><xsl:value-of select='count(kp:get-voc($q) | kp:get-voc($q))'/>");
    EXPECT_EQ("1", twice.text) << twice.errors;
}

TEST_F(VocabularyDocumentTest, AMemoThatLoadsItsVocabulariesAnewGetsANewDocument) {
    const unsigned long before = cache().kept();
    EXPECT_EQ("running", running().text);

    // The agent renames the state; the cache file no longer holds the node.
    char* error = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(agent.store->db(),
                                      "UPDATE vocabulary_param_children SET value = 'up' WHERE value = 'running'",
                                      nullptr, nullptr, &error))
        << (error ? error : "");
    ASSERT_EQ(0, unlink(get_voc_cache_path().c_str()));

    // The operator's memo keeps what it loaded, and so its answer stays.
    EXPECT_EQ("running", running().text);
    EXPECT_EQ(before + 1, cache().kept());

    // Another operator's memo loads the node anew: new vocabularies, a new
    // document; each operator goes on getting its own.
    boost::intrusive_ptr<RequestOperator> first = request;
    boost::intrusive_ptr<RequestOperator> second = newRequestOperator();
    ASSERT_TRUE(second);
    op = second;
    Result renamed = running();
    EXPECT_TRUE(renamed.ok) << renamed.errors;
    EXPECT_EQ("up", renamed.text);
    EXPECT_EQ(before + 2, cache().kept());
    op = first;
    EXPECT_EQ("running", running().text);
    op = second;
    EXPECT_EQ("up", running().text);
    EXPECT_EQ(before + 2, cache().kept());
}

// The documents libxml2 frees while a page runs, in order, each with its
// URL (libxml2 tells each node it frees to the callback while one is set).
struct Freed {
    xmlDocPtr doc;
    std::string url;
};
std::vector<Freed>* g_freedDocuments = nullptr;
void noteFreed(xmlNodePtr node) {
    if (!g_freedDocuments || node->type != XML_DOCUMENT_NODE) return;
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(node);
    g_freedDocuments->push_back({doc, xml_text(doc->URL)});
}

TEST_F(VocabularyDocumentTest, ADroppedDocumentLivesUntilThePageReadingItHasEnded) {
    // A global and a local variable hold nodes of the first answer while
    // the page's later questions push it out of the cache. libxslt frees
    // the global one, and the documents the page owns (document('') one of
    // them), only after the page's extension context has ended: the answer
    // must outlive them.
    std::string others;
    for (std::size_t i = 0; i <= VocabularyDocumentCache::kCapacity; ++i) {
        const std::string n = std::to_string(i);
        others += "<xsl:variable name='q" + n + "'><id>x" + n +
                  "</id></xsl:variable><xsl:value-of select='count(kp:get-voc($q" + n + ")" + kItems + ")'/>";
    }
    const std::string global = std::string("<xsl:variable name='gq'>") + kStates +
                               "</xsl:variable><xsl:variable name='g' select='kp:get-voc($gq)" + kItems +
                               "'/><xsl:variable name='own' select=\"document('')\"/>";
    const std::string body = "<xsl:variable name='l' select='$g[id = 7]'/><xsl:value-of select='count($g)'/>" +
                             std::string("<xsl:value-of select='count($own)'/>|") + others +
                             "|<xsl:value-of select='$g[id = 6]/name'/>,<xsl:value-of select='$l/name'/>";
    const std::string expected =
        "91|" + std::string(VocabularyDocumentCache::kCapacity + 1, '1') + "|running,stopped";

    ASSERT_EQ("9", run("<xsl:value-of select='count($g)'/>", "", global).text);
    const xmlDocPtr first = cache().documents().front().get();
    const unsigned long before = cache().kept();

    std::vector<Freed> freed;
    g_freedDocuments = &freed;
    const xmlDeregisterNodeFunc previous = xmlDeregisterNodeDefault(noteFreed);
    Result r = run(body, "", global);
    xmlDeregisterNodeDefault(previous);
    g_freedDocuments = nullptr;
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(expected, r.text);
    EXPECT_EQ(before + VocabularyDocumentCache::kCapacity + 1, cache().kept());
    const auto answer = std::find_if(freed.begin(), freed.end(), [&](const Freed& f) { return f.doc == first; });
    const auto own = std::find_if(freed.begin(), freed.end(),
                                  [](const Freed& f) { return f.url.find("/xsl/t") != std::string::npos; });
    ASSERT_NE(freed.end(), answer);
    ASSERT_NE(freed.end(), own);
    EXPECT_GT(answer - freed.begin(), own - freed.begin());

    // Gone from the cache, the answer is made again for the next page.
    Result next = run(body, "", global);
    EXPECT_EQ(expected, next.text) << next.errors;
    EXPECT_EQ(before + 2 * VocabularyDocumentCache::kCapacity + 3, cache().kept());
}

// Every node of a tree as one line of what it points to and what it holds,
// where libxml2 and libxslt could write while they read it.
void describe(xmlNodePtr node, std::ostringstream& out) {
    for (xmlNodePtr n = node; n; n = n->next) {
        out << n << ' ' << n->type << ' ' << static_cast<const void*>(n->name) << ' '
            << static_cast<const void*>(n->content) << ' ' << n->psvi << ' ' << n->_private << ' ' << n->extra << ' '
            << n->line << ' ' << n->parent << ' ' << n->children << ' ' << n->last << ' ' << n->prev << ' '
            << n->properties << ' ' << n->nsDef << ' ' << n->ns << ' ' << n->doc;
        if (n->type == XML_TEXT_NODE && n->content) out << ' ' << reinterpret_cast<const char*>(n->content);
        out << '\n';
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                out << "  @" << a << ' ' << a->psvi << ' ' << a->_private << ' ' << a->children << '\n';
                describe(a->children, out);
            }
        }
        describe(n->children, out);
    }
}

std::string describe(xmlDocPtr doc) {
    std::ostringstream out;
    out << doc->psvi << ' ' << doc->_private << ' ' << doc->compression << ' ' << doc->children << ' '
        << static_cast<const void*>(doc->name) << ' ' << doc->ids << ' ' << doc->refs << ' ' << doc->dict << '\n';
    describe(doc->children, out);
    return out.str();
}

TEST_F(VocabularyDocumentTest, PagesReadAKeptDocumentAsTheirOwnAndLeaveItAsItWas) {
    const std::string query = std::string("<xsl:variable name='q'>") + kStates + "</xsl:variable>";
    ASSERT_EQ("running", running().text);
    const VocabularyDocumentCache::Document kept = cache().documents().front();
    const std::string before = describe(kept.get());
    const unsigned long keptBefore = cache().kept();

    // Sorting, copying, walking every axis, numbering, naming, keys that
    // are not declared, templates, node-sets of the answer's trees, node
    // ids and set operations across documents.
    const std::string top = query + "<xsl:variable name='items' select='kp:get-voc($q)" + kItems +
                            "'/><xsl:template match='item' mode='m'>[<xsl:value-of select='name'/>]</xsl:template>";
    const std::string body =
        "<xsl:for-each select='$items'><xsl:sort select='name' order='descending'/><xsl:value-of select='id'/>,"
        "</xsl:for-each>|<xsl:variable name='copy'><xsl:copy-of select='$items[2]/..'/></xsl:variable>"
        "<xsl:value-of select='count(exsl:node-set($copy)//item)'/>|"
        "<xsl:apply-templates select='$items[position() &lt; 4]' mode='m'/>|"
        "<xsl:for-each select='$items[5]'><xsl:number level='any' count='item'/>,"
        "<xsl:value-of select='count(preceding::* | following::* | ancestor::* | namespace::*)'/>,"
        "<xsl:value-of select=\"count(key('undeclared', 'x'))\"/>,<xsl:value-of select='name(../..)'/>,"
        "<xsl:value-of select='generate-id(.) = generate-id($items[5])'/></xsl:for-each>|"
        "<xsl:value-of select='count($items | /in | $items/name | $items[last()])'/>|"
        "<xsl:copy-of select='$items[id = 3]'/>";
    Result shared = run(body, "", top);
    ASSERT_TRUE(shared.ok) << shared.errors;
    EXPECT_EQ(keptBefore, cache().kept());
    EXPECT_EQ(before, describe(kept.get()));

    // A page that declares a key gets a document of its own, which key()
    // indexes; what the two pages show is the same.
    Result own = run(body, "", top + "<xsl:key name='state' match='item' use='name'/>");
    ASSERT_TRUE(own.ok) << own.errors;
    EXPECT_EQ(own.text, shared.text);
    EXPECT_EQ("1,4,8,7,5,6,3,2,vocversion,|9|[][unknown][creating]|5,45,0,system,true|18|3statesmounted", shared.text);
    Result keyed = run("<xsl:for-each select='$items[1]'><xsl:value-of select=\"key('state', 'stopped')/id\"/>"
                       "</xsl:for-each>",
                       "", top + "<xsl:key name='state' match='item' use='name'/>");
    EXPECT_EQ("7", keyed.text) << keyed.errors;
    EXPECT_EQ(keptBefore, cache().kept());
    EXPECT_EQ(before, describe(kept.get()));
}

TEST_F(VocabularyDocumentTest, AQueryThePacketRefusesIsReportedOnEveryPage) {
    const unsigned long before = cache().kept();
    for (int page = 0; page < 2; ++page) {
        Result r = ids("text<category>states</category>");
        EXPECT_FALSE(r.ok) << r.text;
        EXPECT_NE(std::string::npos, r.errors.find("invalid parameter")) << r.errors;
    }
    EXPECT_EQ(before, cache().kept());
}

}  // namespace
